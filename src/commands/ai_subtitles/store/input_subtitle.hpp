// The subtitle file a running subtask reads: its own subtitle input, else the subtitle
// its dependency wrote.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

struct InputSubtitle {
  std::string srt_path;
  // The word-timed transcription beside it, when the source has one.
  std::optional<std::string> verbose_json_path;
  bool operator==(const InputSubtitle&) const = default;
};

// A transcript or burned video as the dependency's output is "Previous task output is not
// a subtitle file"; no dependency, or one whose output cannot be read, is "Failed to get
// input subtitle file path".
std::expected<InputSubtitle, std::string> resolve_input_subtitle_path(const TaskManager& manager,
                                                                      const model::SubTask& subtask);
std::expected<InputSubtitle, std::string> resolve_input_subtitle_path(shell::AppHandle app,
                                                                      const model::SubTask& subtask);

}  // namespace vexorant::commands::ai_subtitles
