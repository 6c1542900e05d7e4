// The three row readers over the strict, by-name column reads of the database layer.
#include "commands/ai_subtitles/store/task_rows.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vexorant::commands::ai_subtitles {
namespace {

// Reads the named columns into the members in the order called; after the first
// failure the later calls do nothing. NULL gives the member's empty value unless the
// member is optional.
class RowReader {
 public:
  explicit RowReader(const database::Statement& row) : row_(row) {}

  template <class T>
  void operator()(std::string_view column, T& member) {
    if (error_) {
      return;
    }
    if constexpr (database::is_optional<T>::value) {
      store(row_.column<T>(column), member);
    } else {
      std::optional<T> value;
      store(row_.column<std::optional<T>>(column), value);
      member = std::move(value).value_or(T{});
    }
  }

  // Any non-zero integer is true; 0 and NULL are false.
  void flag(std::string_view column, bool& member) {
    std::int64_t value = 0;
    (*this)(column, value);
    member = value != 0;
  }

  template <class Row>
  std::expected<Row, std::string> finish(Row row) {
    if (error_) {
      return std::unexpected(std::move(*error_));
    }
    return row;
  }

 private:
  template <class T>
  void store(std::expected<T, std::string> read, T& member) {
    if (read) {
      member = std::move(*read);
    } else {
      error_ = std::move(read.error());
    }
  }

  const database::Statement& row_;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<TaskGroupRow, std::string> read_task_group_row(const database::Statement& row) {
  TaskGroupRow out;
  RowReader read(row);
  read("id", out.id);
  read("source_file", out.source_file);
  read("source_type", out.source_type);
  read("status", out.status);
  read("metadata", out.metadata);
  read("created_at", out.created_at);
  read("updated_at", out.updated_at);
  read("completed_at", out.completed_at);
  return read.finish(std::move(out));
}

std::expected<SubTaskRow, std::string> read_sub_task_row(const database::Statement& row) {
  SubTaskRow out;
  RowReader read(row);
  read("id", out.id);
  read("group_id", out.group_id);
  read("task_type", out.task_type);
  read("status", out.status);
  read("depends_on", out.depends_on);
  read("input", out.input);
  read("output", out.output);
  read("options", out.options);
  read("error", out.error);
  read("phase", out.phase);
  read("created_at", out.created_at);
  read("started_at", out.started_at);
  read("completed_at", out.completed_at);
  return read.finish(std::move(out));
}

std::expected<GlossaryTermRow, std::string> read_glossary_term_row(const database::Statement& row) {
  GlossaryTermRow out;
  RowReader read(row);
  read("id", out.id);
  read("term", out.term);
  read("translation", out.translation);
  read.flag("keep_original", out.keep_original);
  return read.finish(std::move(out));
}

}  // namespace vexorant::commands::ai_subtitles
