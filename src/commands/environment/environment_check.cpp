/*
 * Runs ffmpeg and ffprobe with "-version" and reports for each its path, and its version or an
 * error text. A checker keeps the latest pair of reports, with one mutex guarding both that pair
 * and the flag that marks a running check. The caller that sets the flag runs the tools without
 * the lock, then stores the result, clears the flag and wakes the waiters. The page's command goes
 * through a single checker that is built on first use and shared by the whole process.
 */
#include "commands/environment/environment_check.hpp"

#include <string>
#include <utility>

#include "json/utf8.hpp"
#include "runtime/never_destroyed.hpp"
#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::environment {

namespace {

// The third white-space-separated word of the first line, or "unknown".
std::string reported_version(const std::string& output) {
  // The repaired copy must stay a named local, since `line` is a view into it.
  const std::string text = json::utf8::repaired(output);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  int word = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    std::size_t next = pos;
    if (utils::is_white_space(utils::next_code_point(line, next))) {
      pos = next;
      continue;
    }
    const std::size_t begin = pos;
    std::size_t end = pos;
    while (end < line.size()) {
      std::size_t after = end;
      if (utils::is_white_space(utils::next_code_point(line, after))) break;
      end = after;
    }
    if (++word == 3) return std::string(line.substr(begin, end - begin));
    pos = end;
  }
  return "unknown";
}

}  // namespace

model::ToolStatus check_sidecar_version(std::string_view tool, std::string_view label, const SidecarResolver& resolve) {
  model::ToolStatus status;
  const auto path = resolve(tool);
  if (!path) {
    status.error = "Bundled " + std::string(label) + " not found";
    return status;
  }
  // Set before the run, so a tool that is found but fails still reports where it is.
  status.path = json::utf8::repaired(path->native());
  auto run = runtime::run_process(runtime::ProcessCommand{*path, {"-version"}, std::nullopt});
  if (!run) {
    status.error = "Unable to execute: " + run.error();
  } else if (!run->succeeded()) {
    status.error = "Execution failed";
  } else {
    status.installed = true;
    status.version = reported_version(run->stdout_text);
  }
  return status;
}

EnvironmentChecker::EnvironmentChecker(SidecarResolver resolve) : resolve_(std::move(resolve)) {}

model::EnvironmentStatus EnvironmentChecker::check(bool force) {
  {
    std::unique_lock lock(mutex_);
    while (true) {
      // Tested again after each wait: an unforced caller takes the report just stored, while a
      // forced one goes on to run its own check.
      if (!force && last_status_) return *last_status_;
      if (!check_in_progress_) break;
      // The flag is read under the same lock the finishing check takes, so its wake-up
      // cannot fall between this look and the wait.
      check_done_.wait(lock, [this] { return !check_in_progress_; });
    }
    check_in_progress_ = true;
  }
  // No lock is held while the tools run, so the flag alone keeps a second check out.
  model::EnvironmentStatus fresh{check_sidecar_version("ffmpeg", "FFmpeg", resolve_),
                                 check_sidecar_version("ffprobe", "FFprobe", resolve_)};
  {
    std::lock_guard lock(mutex_);
    last_status_ = fresh;
    check_in_progress_ = false;
  }
  check_done_.notify_all();
  return fresh;
}

json::ApiResponse<model::EnvironmentStatus> check_environment(std::optional<bool> force) {
  // A check may still be running on a worker while the process shuts down.
  static runtime::NeverDestroyed<EnvironmentChecker> checker(
      [](std::string_view tool) { return utils::resolve_sidecar_binary(tool); });
  // A missing `force` counts as false. A tool that is absent or broken still gives an ok reply,
  // with the error inside its status.
  return json::ApiResponse<model::EnvironmentStatus>::ok(checker->check(force.value_or(false)));
}

}  // namespace vexorant::commands::environment
