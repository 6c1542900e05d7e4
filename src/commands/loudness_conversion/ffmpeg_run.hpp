// One ffmpeg run of the conversion, and how it ended.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/process.hpp"

namespace vexorant::commands::loudness_conversion {

struct RunOutcome {
  bool started = true;
  bool succeeded = false;
  bool cancelled = false;
  std::string start_error;
  // The last lines ffmpeg wrote on standard error: its own reason ("No space left on
  // device"), which the failure's fixed text does not carry.
  std::string error_lines;
};

// Runs ffmpeg to its end, standard error kept in its last lines. A run that exits 0 but
// says it could not write its output (ffmpeg ends well when the disk fills while it
// closes the file) has failed.
RunOutcome run_ffmpeg(const std::filesystem::path& ffmpeg, std::vector<std::string> args, std::stop_token stop,
                      std::function<void(runtime::ChildInput&)> feed_input = {});

// Whether ffmpeg's last lines tell that it could not write its output.
bool tells_of_failed_write(std::string_view error_lines);

// The run's error text for a failed run: "Cancelled" when `stop` was requested, "FFmpeg
// loudnorm failed: <why>" when it could not start, else "Audio normalization failed",
// followed by ": No space left on device" (or the quota's, or the file size limit's) where
// ffmpeg found no room to write; ffmpeg's own lines are logged at WARN.
std::string failure_text(const RunOutcome& outcome, const std::stop_token& stop);

}  // namespace vexorant::commands::loudness_conversion
