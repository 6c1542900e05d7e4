// Running one burn-in subtask.
#include "commands/subtitle_burn/burn_subtask.hpp"

#include <utility>
#include <variant>

#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/subtitle_burn/burn_paths.hpp"
#include "commands/subtitle_burn/burn_run.hpp"
#include "model/subtask_options.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

std::expected<model::SubtitleBurnOutput, std::string> run_burn_in_subtask(const model::SubTask& subtask,
                                                                          const shell::AppHandle& app,
                                                                          subtask_run::SubtaskReporter& context) {
  auto paths = resolve_burn_input_paths(app, subtask);
  if (!paths) return std::unexpected(std::move(paths.error()));

  const auto* own = subtask.options ? std::get_if<model::BurnInOptions>(&*subtask.options) : nullptr;
  model::BurnInOptions options = own ? *own : model::default_burn_in_options();
  if (!options.output_dir || utils::is_blank(*options.output_dir)) {
    options.output_dir.reset();
    // The group's folder; beside the video when the group chose none.
    auto folder = ai_subtitles::get_group_output_folder(app, subtask, paths->video_path);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (*folder != ai_subtitles::parent_dir_or_dot(paths->video_path)) options.output_dir = folder->string();
  }
  return run_subtitle_burn(std::move(options), std::move(paths->video_path), std::move(paths->subtitle_path), context);
}

}  // namespace vexorant::commands::subtitle_burn
