// The reads of subtask rows that the scheduler makes: by status, one by id, and the
// status text of a dependency.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/ai_subtitles/store/task_rows.hpp"
#include "database/pool.hpp"

namespace vexorant::commands::ai_subtitles {

// Every row a whole-row query on ai_subtasks gives, in its order; the error is the
// database's text.
template <class... Args>
std::expected<std::vector<SubTaskRow>, std::string> query_subtask_rows(const database::Pool& pool, std::string_view sql,
                                                                       const Args&... args) {
  return pool.run([&](database::Connection& connection) -> std::expected<std::vector<SubTaskRow>, std::string> {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(args...); !bound) return std::unexpected(std::move(bound.error()));
    return database::collect_rows(*statement, read_sub_task_row);
  });
}

// The row of one subtask, none when there is no such row.
std::expected<std::optional<SubTaskRow>, std::string> read_subtask_row_by_id(const database::Pool& pool,
                                                                             const std::string& subtask_id);

// The status column of a subtask as stored, none when there is no such row.
std::expected<std::optional<std::string>, std::string> read_subtask_status(const database::Pool& pool,
                                                                           const std::string& subtask_id);

}  // namespace vexorant::commands::ai_subtitles
