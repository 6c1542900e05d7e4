// The row members moved into the records, with the column readers of the records.
#include "commands/ai_subtitles/store/row_conversion.hpp"

#include <utility>

#include "model/task_columns.hpp"

namespace vexorant::commands::ai_subtitles {

model::TaskGroup task_group_from_row(TaskGroupRow row) {
  model::TaskGroup group;
  // The columns that need converting are read while the row is still whole, and the plain strings
  // are moved out after them. The row is taken by value so that these moves cost the caller
  // nothing it still holds.
  group.source_type = model::source_type_from_column(row.source_type);
  group.status = model::task_group_status_from_column(row.status);
  group.metadata = model::record_from_column<model::TaskGroupMetadata>(row.metadata);
  group.id = std::move(row.id);
  group.source_file = std::move(row.source_file);
  group.created_at = row.created_at;
  group.updated_at = row.updated_at;
  group.completed_at = row.completed_at;
  return group;
}

std::expected<model::SubTask, std::string> sub_task_from_row(SubTaskRow row) {
  // The only conversion that can fail comes first, so a bad row returns before any of it has been
  // moved into a record.
  auto task_type = model::sub_task_type_from_column(row.task_type);
  if (!task_type) {
    return std::unexpected(std::move(task_type.error()));
  }
  model::SubTask subtask;
  subtask.task_type = *task_type;
  subtask.status = model::sub_task_status_from_column(row.status);
  // Each of the four nested records is read on its own: damaged options leave input, output and
  // error untouched. Whoever reads the record cannot tell damaged JSON from NULL, since both are
  // an empty optional.
  subtask.input = model::record_from_column<model::SubTaskInput>(row.input);
  subtask.output = model::record_from_column<model::SubTaskOutput>(row.output);
  subtask.options = model::record_from_column<model::SubTaskOptions>(row.options);
  subtask.error = model::record_from_column<model::SubTaskError>(row.error);
  subtask.id = std::move(row.id);
  subtask.group_id = std::move(row.group_id);
  subtask.depends_on = std::move(row.depends_on);
  subtask.phase = std::move(row.phase);
  subtask.created_at = row.created_at;
  subtask.started_at = row.started_at;
  subtask.completed_at = row.completed_at;
  return subtask;
}

}  // namespace vexorant::commands::ai_subtitles
