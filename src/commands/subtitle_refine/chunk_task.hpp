// The task that refines one chunk of a long transcript: it picks the way the chunk is
// asked for (explicit cache, standalone or implicit caching), runs it, counts itself
// finished and tells the page how the chunk went.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/subtitle_refine/range_requests.hpp"
#include "commands/subtitle_refine/refine_events.hpp"
#include "model/timed_text.hpp"
#include "runtime/clock.hpp"
#include "runtime/semaphore.hpp"

namespace vexorant::commands::subtitle_refine {

// Built once per model run and read by every chunk task of it.
struct RefineChunkShared {
  std::string api_key;
  std::optional<std::string> cache_name;  // of the explicit cache, when one was made
  std::string model;
  std::vector<model::WhisperWord> words;  // the whole list
  nlohmann::json generation_config;
  std::string system_prompt;
  std::string language;      // carried along; none of the ways reads it
  std::string data_message;  // all words, for the implicit-caching way
  runtime::Sleeper* sleeper = nullptr;
  std::stop_token stop;  // the run's: a stopped run asks for no further chunk
};

struct RefineChunkJob {
  std::optional<runtime::Semaphore::Permit> permit;  // given back when the task ends
  RefineChunk chunk;
  std::uint32_t max_attempts = 3;
  std::size_t total_chunks = 0;
  bool standalone = false;
  RefineEvents events;
  std::shared_ptr<const RefineChunkShared> shared;
  std::shared_ptr<std::atomic<std::size_t>> completed;  // chunk tasks of the run that have finished
};

// A cache name outranks the standalone flag. Sends "chunk_complete" or "chunk_error";
// the completed count rises for failed chunks too.
RangeResult refine_chunk_task(RefineChunkJob job);

}  // namespace vexorant::commands::subtitle_refine
