// The work of one claimed subtask, chosen by its type. An arm ends with the path of its
// primary output file, an error text, or an early failure: an error found before the work
// began, which the life cycle records and announces like a failure, without a duration.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

// The arm found an error before its work started.
struct EarlyFailure {
  std::string error;
  bool operator==(const EarlyFailure&) const = default;
};

using DispatchOutcome = std::variant<std::filesystem::path, std::string, EarlyFailure>;

DispatchOutcome dispatch_subtask(const shell::AppHandle& app, const model::SubTask& subtask,
                                 subtask_run::SubtaskRunContext& context);

// The video and subtitle paths a burn-in subtask works on, or the resolver's error text.
std::expected<std::pair<std::string, std::string>, std::string> burn_input_paths(const shell::AppHandle& app,
                                                                                 const model::SubTask& subtask);

}  // namespace vexorant::commands::ai_subtitles
