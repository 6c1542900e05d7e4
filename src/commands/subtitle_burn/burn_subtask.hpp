// The body of a "burn_in" subtask as the subtask executor runs it: its input paths, its
// options (a copy of its own burn-in options, else the defaults) with the task group's
// output folder filled in when the options name none, and the burn-in run.
#pragma once

#include <expected>
#include <string>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/subtask_io.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::subtitle_burn {

// The output record to store, or the error text to fail the subtask with; the exact text
// "Subtitle burn-in was cancelled" is no failure (the cancel command wrote the rows).
std::expected<model::SubtitleBurnOutput, std::string> run_burn_in_subtask(const model::SubTask& subtask,
                                                                          const shell::AppHandle& app,
                                                                          subtask_run::SubtaskReporter& context);

}  // namespace vexorant::commands::subtitle_burn
