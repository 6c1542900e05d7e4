// The work of a "transcript" subtask: its subtitle file read and parsed, the transcript
// generated over the transcript model chain, and written as "<stem>.transcript.md" (and
// the same text as ".txt" when asked for) in the group's output folder.
#pragma once

#include "commands/ai_subtitles/store/model_call_env.hpp"
#include "commands/subtask_run/subtask_arm_result.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::video_transcript {

// The Markdown path, or a failure: early for an input that cannot be resolved, read or
// parsed; otherwise "Transcript generation failed: ...", the output folder's error or
// "Failed to save transcript: ...". A text copy that cannot be written is only logged.
subtask_run::ArmResult run_transcript_subtask(const shell::AppHandle& app, const model::SubTask& subtask,
                                              subtask_run::SubtaskReporter& context,
                                              const ai_subtitles::ModelCallEnv& env = {});

}  // namespace vexorant::commands::video_transcript
