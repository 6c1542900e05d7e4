/*
 * Runs ffmpeg once, keeps the tail of what it writes on standard error, and turns the ending into
 * an outcome and a user-facing text. Success needs both a good exit and kept lines free of the
 * write-failure markers. `failure_text` does not look at `succeeded`, so it is to be called only
 * for a run known to have failed, with the stop token that run was given.
 */
#include "commands/loudness_conversion/ffmpeg_run.hpp"

#include <array>
#include <deque>
#include <string_view>

#include <fmt/format.h>

#include "commands/loudness_conversion/log_target.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/sidecars/sidecar_failure.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// This bounds more than the log: the search for write failures and for the reason shown to the
// user sees only these lines.
constexpr std::size_t kKeptErrorLines = 3;

// What ffmpeg says when the file it writes cannot take what it has made.
constexpr std::array<std::string_view, 4> kFailedWrite{"No space left on device", "File too large",
                                                       "Error writing trailer", "Error closing file"};

// The system's reasons for a write that found no room, as ffmpeg prints them: named in the
// run's error, so that the user knows what to free.
constexpr std::array<std::string_view, 3> kNoRoom{"No space left on device", "Disk quota exceeded", "File too large"};

}  // namespace

bool tells_of_failed_write(std::string_view error_lines) {
  for (std::string_view marker : kFailedWrite) {
    if (error_lines.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

RunOutcome run_ffmpeg(const std::filesystem::path& ffmpeg, std::vector<std::string> args, std::stop_token stop,
                      std::function<void(runtime::ChildInput&)> feed_input) {
  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.stop = stop;
  options.feed_input = std::move(feed_input);
  std::deque<std::string> error_lines;
  // The line is copied because only a view is passed in. When a fourth line arrives the first is
  // dropped, so memory stays bounded however much ffmpeg writes.
  options.on_stderr_line = [&error_lines](std::string_view line) {
    error_lines.emplace_back(line);
    if (error_lines.size() > kKeptErrorLines) error_lines.pop_front();
  };
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, std::move(args), std::nullopt}, std::move(options));
  // `succeeded` keeps its default of false, so a run that never started also reads as failed.
  if (!run) return RunOutcome{.started = false, .start_error = run.error()};
  std::string kept;
  for (const std::string& line : error_lines) kept += line + "\n";
  // Exit code 0 with "No space left on device" among the kept lines is a failure.
  const bool succeeded = run->succeeded() && !tells_of_failed_write(kept);
  return RunOutcome{.succeeded = succeeded, .cancelled = run->cancelled, .error_lines = std::move(kept)};
}

std::string failure_text(const RunOutcome& outcome, const std::stop_token& stop) {
  // The stop is tested first because a stopped run also looks like a failed one; it is reported as
  // cancelled and no warning is logged.
  if (stop.stop_requested()) return std::string(utils::cancelled_error);
  if (!outcome.started) return "FFmpeg loudnorm failed: " + outcome.start_error;
  logger::warn(log_target, "[Sub:Normalize] ffmpeg failed: {}", utils::summarize_stderr(outcome.error_lines));
  // The order of `kNoRoom` decides, not the order of ffmpeg's lines. A run with only "Error
  // writing trailer" gets the plain text below.
  for (std::string_view reason : kNoRoom) {
    if (outcome.error_lines.find(reason) != std::string::npos) return fmt::format("Audio normalization failed: {}", reason);
  }
  return "Audio normalization failed";
}

}  // namespace vexorant::commands::loudness_conversion
