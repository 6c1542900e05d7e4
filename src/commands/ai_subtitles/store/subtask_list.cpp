// The subtask query of one group and the conversion of its rows.
#include "commands/ai_subtitles/store/subtask_list.hpp"

#include <utility>

#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/task_rows.hpp"

namespace vexorant::commands::ai_subtitles {

// The result is all or nothing: one row that cannot be converted ends the call with an error, and
// the records already built are dropped.
std::expected<std::vector<model::SubTask>, json::ApiError> list_group_subtasks(const TaskManager& manager,
                                                                               const std::string& group_id) {
  // The callback only collects raw rows and reports the database's text. Conversion waits until it
  // has returned, which keeps a failed query ("DB_ERROR") apart from a bad row ("PARSE_ERROR").
  auto rows =
      manager.pool.run([&](database::Connection& connection) -> std::expected<std::vector<SubTaskRow>, std::string> {
        auto statement = connection.prepare("SELECT * FROM ai_subtasks WHERE group_id = ? ORDER BY created_at ASC");
        if (!statement) {
          return std::unexpected(std::move(statement.error()));
        }
        if (auto bound = statement->bind(group_id); !bound) {
          return std::unexpected(std::move(bound.error()));
        }
        return database::collect_rows(*statement, read_sub_task_row);
      });
  if (!rows) {
    return std::unexpected(task_error("DB_ERROR", "Failed to get subtasks: " + rows.error()));
  }

  std::vector<model::SubTask> subtasks;
  subtasks.reserve(rows->size());
  // The rows are taken by non-const reference because each is moved into its record, so `rows`
  // holds nothing usable after the loop.
  for (SubTaskRow& row : *rows) {
    auto subtask = sub_task_from_row(std::move(row));
    if (!subtask) {
      return std::unexpected(task_error("PARSE_ERROR", "Failed to parse subtask: " + subtask.error()));
    }
    subtasks.push_back(std::move(*subtask));
  }
  return subtasks;
}

}  // namespace vexorant::commands::ai_subtitles
