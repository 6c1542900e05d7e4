// Choosing and creating a subtask's output folder.
#include "commands/ai_subtitles/store/output_folder.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "commands/ai_subtitles/store/group_lookup.hpp"
#include "runtime/runtime.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::ai_subtitles {

std::expected<void, std::string> ensure_output_folder(const std::filesystem::path& folder) {
  bool created = false;
  try {
    // The folder is captured by value for the other thread. `get()` blocks the caller until the
    // work is done and rethrows what it threw, which is why the whole call stands inside the try.
    created = runtime::spawn_blocking([folder] {
                std::error_code error;
                std::filesystem::create_directories(folder, error);
                // The result of create_directories is false for a folder that already exists, so
                // it is not used. The error code and this second look decide, which also turns
                // down a path that exists but is a file.
                return !error && std::filesystem::is_directory(folder, error);
              }).get();
  } catch (const std::exception&) {
    // The blocking pool refused or lost the work (as at shutdown).
    created = false;
  }
  if (!created) {
    return std::unexpected(std::string("Output folder is unavailable"));
  }
  return {};
}

std::optional<std::string> metadata_output_dir(const std::optional<model::TaskGroupMetadata>& metadata) {
  if (!metadata || !metadata->output_dir) return std::nullopt;
  // The view points into the metadata's own string, so it is copied before it is returned. " /out
  // " gives "/out", while a text of spaces alone gives nullopt and so counts as no choice.
  const std::string_view trimmed = utils::trim_white_space(*metadata->output_dir);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::filesystem::path parent_dir_or_dot(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare "movie.mp4" has an empty parent path and gives ".", while "/media/movie.mp4" gives
  // "/media". Callers thus never get an empty path.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::expected<std::filesystem::path, std::string> get_group_output_folder(const TaskManager& manager,
                                                                          const model::SubTask& subtask,
                                                                          const std::filesystem::path& input_path) {
  auto group = get_task_group(manager, subtask.group_id);
  // Only "NOT_FOUND" may go on to the fallback; the code text is what separates a deleted group
  // from a failed read.
  if (!group && group.error().code != "NOT_FOUND") {
    return std::unexpected(std::move(group.error().message));
  }
  if (group) {
    // The chosen folder is returned as it is stored, neither checked nor created here; that is the
    // work of ensure_output_folder.
    if (auto chosen = metadata_output_dir(group->metadata)) return std::filesystem::path(*chosen);
  }
  return parent_dir_or_dot(input_path);
}

std::expected<std::filesystem::path, std::string> get_group_output_folder(shell::AppHandle app,
                                                                          const model::SubTask& subtask,
                                                                          const std::filesystem::path& input_path) {
  auto manager = get_task_manager(std::move(app));
  if (!manager) return std::unexpected(std::move(manager.error().message));
  return get_group_output_folder(*manager, subtask, input_path);
}

}  // namespace vexorant::commands::ai_subtitles
