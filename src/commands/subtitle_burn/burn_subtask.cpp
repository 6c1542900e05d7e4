// Running one burn-in subtask.
#include "commands/subtitle_burn/burn_subtask.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "commands/ai_subtitles/store/group_lookup.hpp"
#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/subtitle_burn/burn_paths.hpp"
#include "commands/subtitle_burn/burn_run.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "logger/log.hpp"
#include "model/subtask_options.hpp"
#include "utils/short_id.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

// The group's chosen output folder, or none: a group without one, a group that is gone and
// a group that cannot be read all leave the burned video beside the source video, so that
// a render is not refused for want of a folder choice. A database failure is the one case
// where the user's choice may be lost, so it never passes unnoticed: a warning says where
// the video goes instead, and the subtask's output names the path it got.
std::optional<std::string> group_output_folder(const shell::AppHandle& app, const model::SubTask& subtask) {
  auto manager = ai_subtitles::get_task_manager(app);
  if (!manager) {
    logger::warn(log_target, "[Sub:Burn] Task {} group output folder unavailable, writing beside the video: {}",
                 utils::short_id(subtask.id), manager.error().message);
    return std::nullopt;
  }
  auto group = ai_subtitles::get_task_group(*manager, subtask.group_id);
  if (!group) {
    if (group.error().code != "NOT_FOUND") {
      logger::warn(log_target, "[Sub:Burn] Task {} group output folder unavailable, writing beside the video: {}",
                   utils::short_id(subtask.id), group.error().message);
    }
    return std::nullopt;
  }
  return ai_subtitles::metadata_output_dir(group->metadata);
}

}  // namespace

std::expected<model::SubtitleBurnOutput, std::string> run_burn_in_subtask(const model::SubTask& subtask,
                                                                          const shell::AppHandle& app,
                                                                          subtask_run::SubtaskReporter& context) {
  auto paths = resolve_burn_input_paths(app, subtask);
  if (!paths) return std::unexpected(std::move(paths.error()));

  const auto* own = subtask.options ? std::get_if<model::BurnInOptions>(&*subtask.options) : nullptr;
  model::BurnInOptions options = own ? *own : model::default_burn_in_options();
  if (!options.output_dir || utils::is_blank(*options.output_dir)) {
    options.output_dir = group_output_folder(app, subtask);
  }
  return run_subtitle_burn(std::move(options), std::move(paths->video_path), std::move(paths->subtitle_path), context);
}

}  // namespace vexorant::commands::subtitle_burn
