// The error record of a subtask that did not complete (failed, skipped with a reason,
// cancelled or interrupted), with its optional list of failed chunks. The reader also
// takes the two-member {code, message} form that the cancel command and start-up recovery
// store. Both records are plain values, so a copy is deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/io.hpp"

namespace vexorant::model {

// One chunk of the work that failed.
struct FailedChunkInfo {
  std::uint64_t chunk_index = 0;
  std::string time_range;  // display text of the chunk's span
  double start_seconds = 0.0;
  double end_seconds = 0.0;
  std::string error;  // the chunk's failure text
  bool operator==(const FailedChunkInfo&) const = default;
};

struct SubTaskError {
  std::string code;     // upper snake case ("INTERRUPTED", "GEMINI_UNAVAILABLE")
  std::string message;  // the failure text as the failing component produced it
  std::optional<std::string> user_message;
  std::vector<std::string> user_actions;  // suggested actions, in order
  bool is_recoverable = false;            // whether a retry may succeed
  std::optional<std::vector<FailedChunkInfo>> failed_chunks;
  bool operator==(const SubTaskError&) const = default;
};

constexpr auto json_descriptor(std::type_identity<FailedChunkInfo>) {
  using F = FailedChunkInfo;
  return json::record<F>("struct FailedChunkInfo", json::field("chunk_index", &F::chunk_index),
                         json::field("time_range", &F::time_range), json::field("start_seconds", &F::start_seconds),
                         json::field("end_seconds", &F::end_seconds), json::field("error", &F::error));
}

constexpr auto json_descriptor(std::type_identity<SubTaskError>) {
  using E = SubTaskError;
  return json::record<E>("struct SubTaskError", json::field("code", &E::code), json::field("message", &E::message),
                         json::field("user_message", &E::user_message).omit_when_absent().array_default(true),
                         json::field("user_actions", &E::user_actions).or_default().omit_when_empty(),
                         json::field("is_recoverable", &E::is_recoverable).or_default(),
                         // A present empty list is written as [].
                         json::field("failed_chunks", &E::failed_chunks).omit_when_absent().array_default(true));
}

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in subtask_error.cpp.
extern template struct RecordCodec<model::FailedChunkInfo>;
extern template struct RecordCodec<model::SubTaskError>;

}  // namespace vexorant::json
