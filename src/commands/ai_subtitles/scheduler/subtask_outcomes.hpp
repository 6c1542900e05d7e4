// The ends of a subtask other than completion: failed (with its dependants skipped and
// the page told), skipped with an optional error record, skipped because the Gemini
// cooldown runs, and interrupted by the end of the process.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "json/api_response.hpp"
#include "model/subtask_error.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::string_view subtask_failed_row_event = "ai-subtitles:subtask-failed";
inline constexpr std::string_view subtask_failed_event = "ai-subtask:failed";

// Never fails towards its caller: every problem is logged and the later steps still run.
// The failed state is written through a task manager, else straight on the pool; pending
// direct dependants become skipped; the group is rolled up; "ai-subtask:failed" is sent,
// whatever came of the writes. The manager's writes wait while another process holds the
// database (until the end of the program gives them up); any other refusal is logged and
// the next step taken at once, and a row no write could end is remembered for
// store_unstored_failures (and left to the next start-up's recovery should the program
// end first).
void fail_subtask(const shell::AppHandle& app, const model::SubTask& subtask, const std::string& message);

// A failure the page was told of whose failed status no write could store is remembered
// here, and stored the next time the database takes it: the row reads "failed" with the
// error the page got, its pending dependants are skipped and its group is rolled up, as
// the failure would have done. Until then the row reads "processing" with no run behind it,
// which would hold its lanes and refuse a retry for the rest of the session. Only a row
// that still reads "processing" is written; one that is still refused stays remembered.
// Called by each pool pass, retry and cancel before they read the rows.
void store_unstored_failures(const TaskManager& manager);

// A run stopped because the process ends: its row reads "cancelled" with the
// "INTERRUPTED" record that the next start-up's recovery would write, only while it still
// reads "processing", and the group is rolled up. Without this the row would say
// "processing" with nobody running it until the next start; as "cancelled" it can be
// retried then. Failures are logged.
void interrupt_subtask(const shell::AppHandle& app, const model::SubTask& subtask);

// "failed" with the error record, then "ai-subtitles:subtask-failed".
std::expected<void, json::ApiError> mark_subtask_failed(const TaskManager& manager, const std::string& subtask_id,
                                                        const model::SubTaskError& error);

// "skipped" with phase NULL; without an error the stored one stays. Then
// "ai-subtitles:subtask-updated".
std::expected<void, json::ApiError> skip_subtask(const TaskManager& manager, const std::string& subtask_id,
                                                 const std::optional<model::SubTaskError>& error);

// True when a refine, transcript or translate candidate was just skipped because the
// Gemini cooldown runs.
std::expected<bool, json::ApiError> skip_if_gemini_cooldown(const TaskManager& manager, const model::SubTask& subtask);

}  // namespace vexorant::commands::ai_subtitles
