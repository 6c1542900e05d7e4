// The life cycle of one claimed subtask: registration, the phase worker, the run context,
// the checks before the start (cancelled, Gemini cooldown), the announcement, the work,
// and one of the ends completed, cancelled or failed, each followed by the wake-up.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "model/subtask_error.hpp"
#include "model/subtask_io.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::string_view subtask_started_event = "ai-subtask:started";
inline constexpr std::string_view subtask_skipped_event = "ai-subtask:skipped";
inline constexpr std::string_view subtask_completed_row_event = "ai-subtitles:subtask-completed";
inline constexpr std::string_view subtask_completed_event = "ai-subtask:completed";

// Started detached by the pool pass; never fails and nobody waits for it.
void run_claimed_subtask(const shell::AppHandle& app, const model::SubTask& subtask);
void execute_subtask(const shell::AppHandle& app, const model::SubTask& subtask);

// The cooldown end's writes: through a manager, else straight on the pool, then
// "ai-subtask:skipped".
void mark_cooldown_skipped(const shell::AppHandle& app, const model::SubTask& subtask, const std::string& cooldown,
                           const model::SubTaskError& error);

// "12.3s" below a minute of whole seconds, "2.5min" from there on.
std::string run_duration_text(std::chrono::duration<double> elapsed);

// {subtask_id, group_id, task_type, transcribe_with_refine_options}
nlohmann::json subtask_started_payload(const model::SubTask& subtask);

// The record stored for a completed subtask's primary file. For burn-in the two input
// paths are given by the caller (empty when they could not be resolved).
model::SubTaskOutput completed_output(const model::SubTask& subtask, const std::string& primary_path,
                                      const std::string& video_path, const std::string& subtitle_path);

}  // namespace vexorant::commands::ai_subtitles
