// Speech-service failures carried into run errors.
#include "commands/transcription_core/speech_failure.hpp"

#include <fmt/format.h>

namespace vexorant::commands::transcription_core {
namespace {

// The status of the chunk request's "API error ({}): http_status={} error_code={}" text.
std::string_view reply_status(std::string_view chunk_error) {
  constexpr std::string_view kReplyFailure = "API error (";
  constexpr std::string_view kStatus = "): http_status=";
  // Requiring the prefix keeps other failures that merely mention an HTTP status from being read
  // as replies.
  if (!chunk_error.starts_with(kReplyFailure)) return {};
  const std::size_t at = chunk_error.find(kStatus);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = chunk_error.substr(at + kStatus.size());
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const std::string_view status = rest.substr(0, digits);
  // "http_status=429 error_code=x" gives "429"; a run of digits of any other length gives an empty
  // view, which the caller takes as no status.
  return status.size() == 3 ? status : std::string_view{};
}

}  // namespace

std::string carried_speech_failure(std::string_view chunk_error) {
  const std::string_view status = reply_status(chunk_error);
  if (status.empty()) return std::string(chunk_error);
  // The original text is kept whole behind the status, as in "speech service status 429: API error
  // (...".
  return fmt::format("speech service status {}: {}", status, chunk_error);
}

std::string no_results_error(const std::vector<ChunkTranscriptionEntry>& entries) {
  constexpr std::string_view kNoResults = "Transcription failed: no results returned";
  for (const ChunkTranscriptionEntry& entry : entries) {
    // Only the first failed entry in list order is quoted; later failures are not mentioned.
    if (!entry.outcome) return fmt::format("{} ({})", kNoResults, carried_speech_failure(entry.outcome.error()));
  }
  // Reached when the list is empty or no entry holds an error.
  return std::string(kNoResults);
}

}  // namespace vexorant::commands::transcription_core
