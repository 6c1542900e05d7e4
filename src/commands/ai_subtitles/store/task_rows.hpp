// Rows of the task tables as they are stored: enum values as bare text, nested records
// as JSON text, times as Unix seconds. Columns are found by name, so the column order of
// a query does not matter and extra columns are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "database/statement.hpp"

namespace vexorant::commands::ai_subtitles {

// One row of ai_task_groups.
struct TaskGroupRow {
  std::string id;
  std::string source_file;
  std::string source_type;
  std::string status;
  std::optional<std::string> metadata;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;
};

// One row of ai_subtasks.
struct SubTaskRow {
  std::string id;
  std::string group_id;
  std::string task_type;
  std::string status;
  std::optional<std::string> depends_on;
  std::optional<std::string> input;
  std::optional<std::string> output;
  std::optional<std::string> options;
  std::optional<std::string> error;
  std::optional<std::string> phase;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
};

// One glossary term of a group. The glossary query also selects `notes`; it is not read.
struct GlossaryTermRow {
  std::string id;
  std::string term;
  std::string translation;
  bool keep_original = false;
};

// Each reader takes the current row of a stepped statement. Members are read in table
// order; the first column that is missing or holds a value of another SQLite type (or
// text that is not UTF-8) ends the read with the database layer's error. A NULL in a
// member that cannot be absent reads as the empty text or 0.
std::expected<TaskGroupRow, std::string> read_task_group_row(const database::Statement& row);
std::expected<SubTaskRow, std::string> read_sub_task_row(const database::Statement& row);
std::expected<GlossaryTermRow, std::string> read_glossary_term_row(const database::Statement& row);

}  // namespace vexorant::commands::ai_subtitles
