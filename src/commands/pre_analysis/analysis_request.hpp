// The audio pre-analysis request: the first few uploaded chunks and the fixed prompt go
// to Gemini in one non-streamed request per attempt, over the pre-analysis model chain
// with at most three attempts per model, and the first readable answer becomes the
// recording's language, glossary, speakers and content summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/error.hpp"
#include "model/pre_analysis.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::pre_analysis {

// The largest number of chunks one analysis hears.
inline constexpr std::size_t max_pre_analysis_chunks = 6;
inline constexpr std::uint32_t pre_analysis_max_attempts = 3;

struct PreAnalysisSettings {
  std::string api_key;           // sent in "x-goog-api-key", never logged
  std::string primary_language;  // the run's option ("auto" when none was given); only the empty result uses it
  bool enabled = false;          // off: no chunk is analysed and nothing is sent
};

// One uploaded chunk: its position in the run's chunk plan and its Gemini file URI.
struct UploadedChunkRef {
  std::uint64_t index = 0;
  std::string uri;
  bool operator==(const UploadedChunkRef&) const = default;
};

using PreAnalysisResult = std::expected<model::PreAnalysisOutput, std::string>;

// min(count, 6) when the settings are enabled, else 0.
std::size_t pre_analysis_chunk_limit(const PreAnalysisSettings& settings, std::size_t count);

// Blocks for its requests and for the waits before a retry (1 s, then 2 s, through
// `sleeper`). The error text is "All {} models in pre-analysis chain failed:\n{}" with one
// line per model, or "Cancelled" once `stop` is requested: the request in flight and
// any wait end at once, and no further attempt or model is tried.
PreAnalysisResult run_pre_analysis(const std::vector<UploadedChunkRef>& chunks, const PreAnalysisSettings& settings,
                                   runtime::Sleeper& sleeper = runtime::real_sleeper(), std::stop_token stop = {});

// The body of the background task the upload stage starts: owns its chunk list and
// settings for the whole run and ends with the analysis result unchanged.
PreAnalysisResult pre_analysis_task(std::vector<UploadedChunkRef> chunks, PreAnalysisSettings settings,
                                    runtime::Sleeper& sleeper = runtime::real_sleeper(), std::stop_token stop = {});

// "Failed to call Gemini API: <transport text>", recorded with the breaker as a failure.
std::string gemini_call_error(const http::Error& error);

}  // namespace vexorant::commands::pre_analysis
