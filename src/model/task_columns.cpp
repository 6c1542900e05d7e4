// The enum column fallbacks of task group and subtask rows.
#include "model/task_columns.hpp"

namespace vexorant::model {

// The reader's error is dropped by value_or, so a column holding `Media` or an empty text gives
// the same result as a stored `media`.
SourceType source_type_from_column(std::string_view text) {
  return enum_from_column<SourceType>(text).value_or(SourceType::media);
}

TaskGroupStatus task_group_status_from_column(std::string_view text) {
  return enum_from_column<TaskGroupStatus>(text).value_or(TaskGroupStatus::queued);
}

SubTaskStatus sub_task_status_from_column(std::string_view text) {
  return enum_from_column<SubTaskStatus>(text).value_or(SubTaskStatus::pending);
}

// With no fallback here, the caller must test the result before using the type.
std::expected<SubTaskType, std::string> sub_task_type_from_column(std::string_view text) {
  return enum_from_column<SubTaskType>(text);
}

}  // namespace vexorant::model
