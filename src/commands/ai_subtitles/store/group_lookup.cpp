// The group queries and the conversion of their rows.
#include "commands/ai_subtitles/store/group_lookup.hpp"

#include <optional>
#include <utility>

#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/task_rows.hpp"

namespace vexorant::commands::ai_subtitles {

// The query's result has two layers: the outer one fails when the database or the row reading
// does, and the inner optional is empty when no row matched. Keeping them apart is what separates
// "DB_ERROR" from "NOT_FOUND" below.
std::expected<model::TaskGroup, json::ApiError> get_task_group(const TaskManager& manager,
                                                               const std::string& group_id) {
  auto row = manager.pool.run(
      [&](database::Connection& connection) -> std::expected<std::optional<TaskGroupRow>, std::string> {
        auto statement = connection.prepare("SELECT * FROM ai_task_groups WHERE id = ?");
        if (!statement) {
          return std::unexpected(std::move(statement.error()));
        }
        if (auto bound = statement->bind(group_id); !bound) {
          return std::unexpected(std::move(bound.error()));
        }
        auto found = statement->step();
        if (!found) {
          return std::unexpected(std::move(found.error()));
        }
        // The step itself worked but found no row, which is a valid result here and not an error.
        if (!*found) {
          return std::nullopt;
        }
        // Read inside the callback, because the columns can be reached only while the statement is
        // alive.
        return read_task_group_row(*statement);
      });
  if (!row) {
    return std::unexpected(task_error("DB_ERROR", "Failed to get task group: " + row.error()));
  }
  if (!*row) {
    return std::unexpected(task_error("NOT_FOUND", "Task group not found: " + std::string(no_row_text)));
  }
  return task_group_from_row(std::move(**row));
}

std::expected<std::vector<model::TaskGroup>, json::ApiError> list_task_groups(const TaskManager& manager) {
  auto rows =
      manager.pool.run([&](database::Connection& connection) -> std::expected<std::vector<TaskGroupRow>, std::string> {
        // Groups created in the same second tie on created_at, so rowid decides: of rowids 7 and
        // 8, row 8 comes first.
        auto statement = connection.prepare("SELECT * FROM ai_task_groups ORDER BY created_at DESC, rowid DESC");
        if (!statement) {
          return std::unexpected(std::move(statement.error()));
        }
        return database::collect_rows(*statement, read_task_group_row);
      });
  if (!rows) {
    return std::unexpected(task_error("DB_ERROR", "Failed to list task groups: " + rows.error()));
  }
  std::vector<model::TaskGroup> groups;
  groups.reserve(rows->size());
  // Converted after the callback has returned, so the connection is used for reading only; the
  // order of the rows is kept.
  for (TaskGroupRow& row : *rows) {
    groups.push_back(task_group_from_row(std::move(row)));
  }
  return groups;
}

}  // namespace vexorant::commands::ai_subtitles
