// Reply data that belongs to the envelope's own commands: the reply of
// `generate_transcript`, and the system information that `get_system_info` answers with
// as a JSON value (members in name order).
#pragma once

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/io.hpp"

namespace vexorant::json {

struct TranscriptContent {
  std::string content;
  bool operator==(const TranscriptContent&) const = default;
};

struct GenerateTranscriptResponse {
  std::string markdown_path;
  TranscriptContent transcript;
  bool operator==(const GenerateTranscriptResponse&) const = default;
};

constexpr auto json_descriptor(std::type_identity<TranscriptContent>) {
  return record<TranscriptContent>("struct TranscriptContent", field("content", &TranscriptContent::content));
}

constexpr auto json_descriptor(std::type_identity<GenerateTranscriptResponse>) {
  return record<GenerateTranscriptResponse>("struct GenerateTranscriptResponse",
                                            field("markdown_path", &GenerateTranscriptResponse::markdown_path),
                                            field("transcript", &GenerateTranscriptResponse::transcript));
}

struct SystemInfo {
  std::string version;
  std::string platform;
  std::string arch;
  bool operator==(const SystemInfo&) const = default;
};

constexpr auto json_descriptor(std::type_identity<SystemInfo>) {
  return record<SystemInfo>("struct SystemInfo", field("version", &SystemInfo::version),
                            field("platform", &SystemInfo::platform), field("arch", &SystemInfo::arch));
}

// The `data` of `get_system_info`: a JSON value, so its members come in name order.
inline nlohmann::json system_info_value(const SystemInfo& info) { return write_value(info); }

}  // namespace vexorant::json
