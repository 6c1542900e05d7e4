/*
 * Turns the exit code and standard error of a failed tool run into a log warning and a short error
 * text. The output is searched for a known cause and, separately, cut down to a redacted summary.
 * The summary goes to the log alone; the returned text is built from the label and the code, if
 * one was told.
 */
#include "utils/sidecars/sidecar_failure.hpp"

#include <vector>

#include <fmt/format.h>

#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "utils/ascii.hpp"
#include "utils/sidecars/log_redaction.hpp"
#include "utils/sidecars/log_target.hpp"
#include "utils/text_search.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::utils {

namespace {

// STATUS_DLL_NOT_FOUND, read as a signed 32-bit exit code.
constexpr std::uint32_t kDllNotFound = 0xC0000135;
constexpr std::size_t kSummaryLines = 3;
constexpr std::size_t kSummaryLineCharacters = 160;

std::string exit_code_text(std::optional<std::int32_t> exit_code) {
  return exit_code ? fmt::format("Some({})", *exit_code) : std::string("None");
}

}  // namespace

std::optional<std::string_view> classify_ffmpeg_failure(std::optional<std::int32_t> exit_code,
                                                        std::string_view standard_error) {
  // The cast brings a negative exit code back to its unsigned form: -1073741515 becomes
  // 0xC0000135. Without an exit code the output alone decides.
  if (exit_code && static_cast<std::uint32_t>(*exit_code) == kDllNotFound) return ffmpeg_runtime_dependency_missing;
  // The text is lowered once, so the phrases looked for below must be written in lower case to
  // match.
  const std::string text = to_ascii_lower(json::utf8::repaired(standard_error));
  if (contains_any(text, {"0xc0000135", "c0000135"})) return ffmpeg_runtime_dependency_missing;
  if (contains_any(text, {"unknown encoder 'libmp3lame'", "encoder not found", "unknown encoder: libmp3lame"})) {
    return ffmpeg_audio_encoder_unavailable;
  }
  return std::nullopt;
}

std::string summarize_stderr(std::string_view standard_error) {
  const std::string text = json::utf8::repaired(standard_error);
  std::vector<std::string> kept;
  std::size_t end = text.size();
  while (kept.size() < kSummaryLines) {
    // Walks backwards, with `end` just past the current line. For "a\nb\n" it sees an empty line,
    // then "b", then "a". At `end` 0 the search is skipped, since `end - 1` would wrap round.
    const std::size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    std::string_view line(text.data() + begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    // Redaction comes before the cut: a quoted path cut first could lose its closing quote and no
    // longer match its rule.
    if (!line.empty()) kept.emplace_back(first_characters(redact_sensitive_text(line), kSummaryLineCharacters));
    if (newline == std::string::npos) break;
    end = newline;
  }
  if (kept.empty()) return "empty";
  std::string summary;
  // Lines were gathered last to first, so reading them in reverse restores the order in which they
  // were printed.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!summary.empty()) summary += " | ";
    summary += *it;
  }
  return summary;
}

std::string describe_binary_failure(std::string_view label, std::optional<std::int32_t> exit_code,
                                    std::string_view standard_error) {
  const auto code = classify_ffmpeg_failure(exit_code, standard_error);
  const std::string summary = summarize_stderr(standard_error);
  if (code) {
    logger::warn(log_target, "[System:Binary] {} failed error_code={} exit_code={} stderr_summary={}", label, *code,
                 exit_code_text(exit_code), summary);
    return fmt::format("{}: {} failed", *code, label);
  }
  logger::warn(log_target, "[System:Binary] {} failed exit_code={} stderr_summary={}", label, exit_code_text(exit_code),
               summary);
  return fmt::format("{} failed", label);
}

}  // namespace vexorant::utils
