// The group INSERT, the subtask INSERTs, their events and the clean-up after a failed
// subtask INSERT.
#include "commands/ai_subtitles/store/create_task_group.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/ai_subtitles/store/group_delete.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/task_events.hpp"
#include "commands/ai_subtitles/store/task_ids.hpp"
#include "json/io.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "utils/short_id.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// A nested record as its column text, NULL when absent. The writer replaces invalid UTF-8,
// so a record always has a text and keeps its data.
template <class T>
std::optional<std::string> column_json(const std::optional<T>& record) {
  if (!record) {
    return std::nullopt;
  }
  return json::write_text(*record);
}

// A request folder that still has text after trimming replaces the one in the metadata; otherwise
// the metadata passes through unchanged. So " /subs " is stored as "/subs", while a folder of
// blanks keeps whatever folder the metadata already had.
std::optional<model::TaskGroupMetadata> settle_metadata(std::optional<model::TaskGroupMetadata> metadata,
                                                        const std::optional<std::string>& output_dir) {
  if (!output_dir) {
    return metadata;
  }
  const std::string_view trimmed = utils::trim_white_space(*output_dir);
  if (trimmed.empty()) {
    return metadata;
  }
  // A request without metadata gets an empty record here just to carry the folder, so its column
  // is then no longer NULL.
  if (!metadata) {
    metadata.emplace();
  }
  metadata->output_dir = std::string(trimmed);
  return metadata;
}

// Fills the group object first and binds the row from that same object, so the returned group and
// the created event match what was stored without reading the row back.
std::expected<model::TaskGroup, std::string> insert_group(const TaskManager& manager,
                                                          const model::CreateTaskGroupRequest& request,
                                                          std::optional<model::TaskGroupMetadata> metadata) {
  auto id = new_task_id();
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  model::TaskGroup group;
  group.id = std::move(*id);
  // Repaired before the insert, so that the returned group carries the same text as the row.
  group.source_file = json::utf8::repaired(request.source_file);
  group.source_type = request.source_type;
  group.status = model::TaskGroupStatus::queued;
  group.metadata = std::move(metadata);
  group.created_at = manager.now();
  // Copied instead of asking the clock again, so a new group starts with two equal times even when
  // the second changes in between.
  group.updated_at = group.created_at;

  auto inserted = manager.pool.run([&](database::Connection& connection) {
    // The status stands as a literal in the statement and as an enum value on the object above;
    // the two have to be changed together.
    return connection.execute(
        "INSERT INTO ai_task_groups (id, source_file, source_type, status, metadata, created_at, updated_at) "
        "VALUES (?, ?, ?, 'queued', ?, ?, ?)",
        group.id, group.source_file, json::enum_name(group.source_type), column_json(group.metadata), group.created_at,
        group.updated_at);
  });
  if (!inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  return group;
}

// Expects depends_on to be the id of a stored subtask, already resolved from the request's index.
// The entry is taken by value because its input and options are moved into the result.
std::expected<model::SubTask, std::string> insert_subtask(const TaskManager& manager, const std::string& group_id,
                                                          model::CreateSubTaskRequest entry,
                                                          std::optional<std::string> depends_on) {
  auto id = new_task_id();
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  model::SubTask subtask;
  subtask.id = std::move(*id);
  subtask.group_id = group_id;
  subtask.task_type = entry.task_type;
  subtask.status = model::SubTaskStatus::pending;
  subtask.depends_on = std::move(depends_on);
  subtask.input = std::move(entry.input);
  subtask.options = std::move(entry.options);
  subtask.created_at = manager.now();

  auto inserted = manager.pool.run([&](database::Connection& connection) {
    return connection.execute(
        "INSERT INTO ai_subtasks (id, group_id, task_type, status, depends_on, input, options, created_at) "
        "VALUES (?, ?, ?, 'pending', ?, ?, ?, ?)",
        subtask.id, subtask.group_id, json::enum_name(subtask.task_type), subtask.depends_on,
        column_json(subtask.input), column_json(subtask.options), subtask.created_at);
  });
  if (!inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  return subtask;
}

// Removes the half-created group and answers with the subtask's failure.
CreateTaskGroupResponse undo_group(const TaskManager& manager, const std::string& group_id, std::string message) {
  // A failed clean-up is only logged, and the answer still reports the subtask failure that led
  // here. The group and the subtasks stored so far then stay in the database.
  if (auto deleted = delete_task_group(manager, group_id); !deleted) {
    logger::warn(log_target,
                 "[Sub:Create] Failed to cleanup task group after subtask create error (group_id={}, err={})",
                 utils::short_id(group_id), deleted.error().message);
  }
  auto response = CreateTaskGroupResponse::failure("CREATE_SUBTASK_FAILED", std::move(message));
  // After a successful delete this id no longer names a row; it tells the page which announced
  // group the failure belongs to.
  response.error->details = nlohmann::json{{"group_id", group_id}};
  return response;
}

}  // namespace

// The request is taken by value because it is used up in pieces: its metadata goes to the group,
// then each entry's input and options go to a subtask.
CreateTaskGroupResponse create_task_group(const TaskManager& manager, model::CreateTaskGroupRequest request) {
  // The metadata has been moved out of the request by the time insert_group runs, so that method
  // must use its third argument and not request.metadata.
  auto group = insert_group(manager, request, settle_metadata(std::move(request.metadata), request.output_dir));
  if (!group) {
    return CreateTaskGroupResponse::failure("DB_ERROR", "Failed to create task group: " + group.error());
  }
  // Sent before the loop, so the page hears of the group before any event about its subtasks.
  emit_row_event(manager, group_created_event, group_created_payload(*group));

  std::vector<model::SubTask> subtasks;
  subtasks.reserve(request.subtasks.size());
  for (model::CreateSubTaskRequest& entry : request.subtasks) {
    // Creation stops at the first failure, so the entry's position is the number of
    // subtasks created so far.
    std::optional<std::string> depends_on;
    // Turns the index into the id that the earlier subtask received: for the entry at position 2,
    // index 0 or 1 picks from the two subtasks already in the list. The index is used unchecked,
    // so it must stay below the list's size. This has to happen before the entry is moved away
    // below.
    if (const auto earlier = model::backward_dependency(entry, subtasks.size())) {
      depends_on = subtasks[*earlier].id;
    }
    auto subtask = insert_subtask(manager, group->id, std::move(entry), std::move(depends_on));
    if (!subtask) {
      // Later entries are not tried. Subtasks announced in earlier rounds get no removal event of
      // their own; the group's deletion event stands for them.
      return undo_group(manager, group->id, "Failed to create subtask: " + subtask.error());
    }
    // Has to come before the move into the list, which takes the subtask's contents.
    emit_row_event(manager, subtask_created_event, subtask_created_payload(*subtask));
    subtasks.push_back(std::move(*subtask));
  }
  return CreateTaskGroupResponse::ok(model::TaskGroupWithSubtasks{std::move(*group), std::move(subtasks)});
}

CreateTaskGroupResponse create_task_group(shell::AppHandle app, model::CreateTaskGroupRequest request) {
  auto manager = get_task_manager(std::move(app));
  if (!manager) {
    // The manager's error goes into the envelope as it is, keeping its own code and message.
    return CreateTaskGroupResponse{false, std::nullopt, std::move(manager.error())};
  }
  return create_task_group(*manager, std::move(request));
}

}  // namespace vexorant::commands::ai_subtitles
