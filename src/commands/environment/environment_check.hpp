// Whether the program's own ffmpeg and ffprobe can be found and run, and which version
// each reports. The report is kept for the life of the process; a forced call makes a
// fresh one, and concurrent calls never run two checks at once.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "json/api_response.hpp"
#include "model/command_replies.hpp"

namespace vexorant::commands::environment {

// The checked executable of a tool, or none.
using SidecarResolver = std::function<std::optional<std::filesystem::path>(std::string_view tool)>;

// Runs "<tool> -version"; `label` names the tool in the not-found text ("FFmpeg").
model::ToolStatus check_sidecar_version(std::string_view tool, std::string_view label, const SidecarResolver& resolve);

class EnvironmentChecker {
 public:
  explicit EnvironmentChecker(SidecarResolver resolve);

  // The stored report unless `force` or none is stored yet; a call that finds a check
  // running waits for it and looks again.
  model::EnvironmentStatus check(bool force);

 private:
  SidecarResolver resolve_;
  std::mutex mutex_;
  std::condition_variable check_done_;
  std::optional<model::EnvironmentStatus> last_status_;
  bool check_in_progress_ = false;
};

// The page's command, on the process's checker.
json::ApiResponse<model::EnvironmentStatus> check_environment(std::optional<bool> force);

}  // namespace vexorant::commands::environment
