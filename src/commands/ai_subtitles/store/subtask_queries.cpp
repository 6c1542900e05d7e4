/*
 * Looks up one subtask by id, either as its whole row or as its status text alone. Both lookups
 * keep three results apart: an error text when the database fails, an empty optional when no row
 * has the id, and a value otherwise. The whole-row lookup goes through the shared query template,
 * while the status lookup steps its own statement to fetch a single column.
 */
#include "commands/ai_subtitles/store/subtask_queries.hpp"

namespace vexorant::commands::ai_subtitles {

std::expected<std::optional<SubTaskRow>, std::string> read_subtask_row_by_id(const database::Pool& pool,
                                                                             const std::string& subtask_id) {
  auto rows = query_subtask_rows(pool, "SELECT * FROM ai_subtasks WHERE id = ?", subtask_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<SubTaskRow>();
  return std::optional<SubTaskRow>(std::move(rows->front()));
}

std::expected<std::optional<std::string>, std::string> read_subtask_status(const database::Pool& pool,
                                                                           const std::string& subtask_id) {
  return pool.run([&](database::Connection& connection) -> std::expected<std::optional<std::string>, std::string> {
    auto statement = connection.prepare("SELECT status FROM ai_subtasks WHERE id = ?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(subtask_id); !bound) return std::unexpected(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A step that worked but gave no row is an answer, not an error.
    if (!*row) return std::optional<std::string>();
    auto status = statement->column<std::string>(0);
    if (!status) return std::unexpected(std::move(status.error()));
    return std::optional<std::string>(std::move(*status));
  });
}

}  // namespace vexorant::commands::ai_subtitles
