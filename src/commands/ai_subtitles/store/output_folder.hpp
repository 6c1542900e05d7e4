// Where a running subtask writes its files: the group's chosen output folder, else the
// folder of the subtask's input file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

// Creates the folder and its missing parents on the blocking pool; an existing folder is
// fine. Any failure is "Output folder is unavailable".
std::expected<void, std::string> ensure_output_folder(const std::filesystem::path& folder);

// The metadata's output folder trimmed of white space, when that leaves any text.
std::optional<std::string> metadata_output_dir(const std::optional<model::TaskGroupMetadata>& metadata);

// The folder holding the file, or "." when the path names none.
std::filesystem::path parent_dir_or_dot(const std::filesystem::path& path);

// The group's output folder, else the input file's folder; also the input file's folder
// when the group no longer exists. A database that cannot be read is an error, so that
// files never land somewhere the user did not choose.
std::expected<std::filesystem::path, std::string> get_group_output_folder(const TaskManager& manager,
                                                                          const model::SubTask& subtask,
                                                                          const std::filesystem::path& input_path);
std::expected<std::filesystem::path, std::string> get_group_output_folder(shell::AppHandle app,
                                                                          const model::SubTask& subtask,
                                                                          const std::filesystem::path& input_path);

}  // namespace vexorant::commands::ai_subtitles
