// Bodies of the list, get and delete commands of task groups.
#include "commands/ai_subtitles/store/group_commands.hpp"

#include <utility>

#include "commands/ai_subtitles/store/group_delete.hpp"
#include "commands/ai_subtitles/store/group_lookup.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/subtask_list.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "logger/log.hpp"
#include "utils/short_id.hpp"

namespace vexorant::commands::ai_subtitles {

CommandReply<std::vector<model::TaskGroupWithSubtasks>> list_ai_task_groups(const TaskManager& manager) {
  auto groups = list_task_groups(manager);
  if (!groups) {
    logger::error(log_target, "[Sub:Groups] Failed to list groups: {}", groups.error().message);
    return std::unexpected(std::move(groups.error().message));
  }
  logger::trace(log_target, "[Sub:Groups] Loaded {} groups", groups->size());
  std::vector<model::TaskGroupWithSubtasks> listed;
  listed.reserve(groups->size());
  for (model::TaskGroup& group : *groups) {
    auto subtasks = list_group_subtasks(manager, group.id);
    // One failed subtask query fails the whole command and drops the groups gathered so far,
    // instead of answering with a shortened list.
    if (!subtasks) {
      return std::unexpected(std::move(subtasks.error().message));
    }
    // The group is moved only now, because the query above still needed its id.
    listed.push_back({std::move(group), std::move(*subtasks)});
  }
  return json::ApiResponse<std::vector<model::TaskGroupWithSubtasks>>::ok(std::move(listed));
}

CommandReply<std::vector<model::TaskGroupWithSubtasks>> list_ai_task_groups(shell::AppHandle app) {
  logger::trace(log_target, "[Sub:Groups] Listing task groups");
  auto manager = get_task_manager(std::move(app));
  if (!manager) {
    logger::error(log_target, "[Sub:Groups] Failed to get manager: {}", manager.error().message);
    return std::unexpected(std::move(manager.error().message));
  }
  return list_ai_task_groups(*manager);
}

CommandReply<model::TaskGroupWithSubtasks> get_ai_task_group(const TaskManager& manager, const std::string& group_id) {
  // Read first because only this query reports an unknown id; a subtask query that matches nothing
  // gives an empty list. The two reads are separate, so a group deleted between them is answered
  // without subtasks.
  auto group = get_task_group(manager, group_id);
  if (!group) {
    return std::unexpected(std::move(group.error().message));
  }
  auto subtasks = list_group_subtasks(manager, group_id);
  if (!subtasks) {
    return std::unexpected(std::move(subtasks.error().message));
  }
  return json::ApiResponse<model::TaskGroupWithSubtasks>::ok({std::move(*group), std::move(*subtasks)});
}

CommandReply<model::TaskGroupWithSubtasks> get_ai_task_group(shell::AppHandle app, const std::string& group_id) {
  auto manager = get_task_manager(std::move(app));
  if (!manager) {
    return std::unexpected(std::move(manager.error().message));
  }
  return get_ai_task_group(*manager, group_id);
}

namespace {

// The part before the database: running subtasks of the group are asked to stop.
void cancel_running_subtasks(const std::string& group_id) {
  // The registry is shared by the whole process, so this reaches runs started by other commands. A
  // count of zero is normal and is not logged.
  const std::size_t cancelled = subtask_run::CancellationRegistry::global().cancel_group_subtasks(group_id);
  if (cancelled > 0) {
    logger::debug(log_target, "[Sub:Delete] Cancelled {} active subtask(s) for group {}", cancelled,
                  utils::short_id(group_id));
  }
}

// The database half of the deletion, kept apart from the signalling so that both public overloads
// can signal first and then share this step.
CommandReply<json::NoData> delete_with(const TaskManager& manager, const std::string& group_id) {
  if (auto deleted = delete_task_group(manager, group_id); !deleted) {
    return std::unexpected(std::move(deleted.error().message));
  }
  // Also logged for an id that names no group, since the deletion counts that as success.
  logger::info(log_target, "[Sub:Delete] Task group {} deleted", utils::short_id(group_id));
  return json::ApiResponse<>::ok();
}

}  // namespace

CommandReply<json::NoData> delete_ai_task_group(const TaskManager& manager, const std::string& group_id) {
  // Signals go out while the rows still exist. As nobody waits for the runs, one may still be
  // working when its rows disappear and must cope with that.
  cancel_running_subtasks(group_id);
  return delete_with(manager, group_id);
}

CommandReply<json::NoData> delete_ai_task_group(shell::AppHandle app, const std::string& group_id) {
  // Comes before the manager is fetched, so the runs are told to stop even when the database is
  // not available and the command then fails.
  cancel_running_subtasks(group_id);
  auto manager = get_task_manager(std::move(app));
  if (!manager) {
    return std::unexpected(std::move(manager.error().message));
  }
  // Calls the shared step and not the other overload, which would signal the group a second time.
  return delete_with(*manager, group_id);
}

}  // namespace vexorant::commands::ai_subtitles
