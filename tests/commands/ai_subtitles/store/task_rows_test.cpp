// Reading task rows by column name, with the type checks of the database layer.
#include "commands/ai_subtitles/store/task_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/ai_subtitles/store/task_store_fixture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Feeds single rows to the group, subtask and glossary readers and checks what each makes of
// NULLs, reordered columns, wrong types and missing columns. Most rows come from a SELECT of
// literals, which can hold values and column sets that the real tables might not allow. A result
// has two layers: the outer one tells whether the query gave a row, the inner one whether the
// reader accepted it, and the tests check them in that order.
class TaskRowsTest : public testing::TaskStoreTest {
 protected:
  // Runs the query and hands its first row to `reader`.
  template <class Reader>
  auto read_first(std::string_view sql, Reader reader) {
    using Result = decltype(reader(std::declval<const database::Statement&>()));
    // The return type is spelled out because the branches return different types, which a lambda
    // cannot deduce.
    return pool().run([&](database::Connection& c) -> std::expected<Result, std::string> {
      auto statement = c.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::unexpected(std::string("no row"));
      // The reader has to run here, while the statement is alive and standing on its row. Its own
      // failure travels as the value of the outer result, so it is not mixed up with a failed
      // query.
      return reader(*statement);
    });
  }
};

TEST_F(TaskRowsTest, GroupRowIsReadByNameWhateverTheColumnOrder) {
  exec(
      "INSERT INTO ai_task_groups (id, source_file, source_type, status, metadata, created_at, updated_at, "
      "completed_at) VALUES ('g1', ' a.mp4 ', 'media', 'completed', '{}', 10, 20, 30)");
  // The columns come in reverse order behind one the reader does not know, so reading by position
  // would put values in the wrong members. The blanks around " a.mp4 " must survive, as the reader
  // does not trim.
  auto row = read_first(
      "SELECT 'extra' AS unused, completed_at, updated_at, created_at, metadata, status, source_type, "
      "source_file, id FROM ai_task_groups",
      read_task_group_row);
  ASSERT_TRUE(row.has_value()) << row.error();
  ASSERT_TRUE(row->has_value()) << row->error();
  const TaskGroupRow& group = **row;
  EXPECT_EQ(group.id, "g1");
  EXPECT_EQ(group.source_file, " a.mp4 ");
  EXPECT_EQ(group.source_type, "media");
  EXPECT_EQ(group.status, "completed");
  EXPECT_EQ(group.metadata, "{}");
  EXPECT_EQ(group.created_at, 10);
  EXPECT_EQ(group.updated_at, 20);
  EXPECT_EQ(group.completed_at, 30);
}

TEST_F(TaskRowsTest, NullReadsAsEmptyInRequiredMembersAndAbsentInOptionalOnes) {
  auto row = read_first(
      "SELECT NULL AS id, NULL AS group_id, NULL AS task_type, NULL AS status, NULL AS depends_on, NULL AS input, "
      "NULL AS output, NULL AS options, NULL AS error, NULL AS phase, NULL AS created_at, NULL AS started_at, "
      "NULL AS completed_at",
      read_sub_task_row);
  ASSERT_TRUE(row.has_value()) << row.error();
  ASSERT_TRUE(row->has_value()) << row->error();
  const SubTaskRow& subtask = **row;
  EXPECT_EQ(subtask.id, "");
  EXPECT_EQ(subtask.task_type, "");
  EXPECT_EQ(subtask.created_at, 0);
  // One check for eight optional members: a single one that holds a value, even an empty text,
  // fails it.
  EXPECT_FALSE(subtask.depends_on || subtask.input || subtask.output || subtask.options || subtask.error ||
               subtask.phase || subtask.started_at || subtask.completed_at);
}

TEST_F(TaskRowsTest, SubTaskRowKeepsEveryColumnAsStored) {
  exec("INSERT INTO ai_task_groups (id, source_file, created_at, updated_at) VALUES ('g', 'f', 1, 1)");
  // "Transcribe" and "odd" are not valid names, but the row reader passes them on as plain text.
  // Judging them is left to the step that turns rows into model values.
  exec(
      "INSERT INTO ai_subtasks (id, group_id, task_type, status, depends_on, input, output, options, error, phase, "
      "created_at, started_at, completed_at) VALUES ('s', 'g', 'Transcribe', 'odd', 'd', 'i', 'o', 'p', 'e', "
      "'saving', 5, 6, 7)");
  auto row = read_first("SELECT * FROM ai_subtasks", read_sub_task_row);
  ASSERT_TRUE(row.has_value() && row->has_value());
  const SubTaskRow& s = **row;
  EXPECT_EQ(s.id + s.group_id + s.task_type + s.status, "sgTranscribeodd");
  EXPECT_EQ(s.depends_on, "d");
  EXPECT_EQ(s.input, "i");
  EXPECT_EQ(s.output, "o");
  EXPECT_EQ(s.options, "p");
  EXPECT_EQ(s.error, "e");
  EXPECT_EQ(s.phase, "saving");
  EXPECT_EQ(s.created_at, 5);
  EXPECT_EQ(s.started_at, 6);
  EXPECT_EQ(s.completed_at, 7);
}

TEST_F(TaskRowsTest, GlossaryRowReadsNullTranslationAsEmptyAndAnyNonZeroFlagAsTrue) {
  struct Case {
    std::string_view translation_sql;
    std::string_view keep_original_sql;
    std::string translation;
    bool keep_original;
  };
  // The flag is true for 2 and -1 and not just for 1, and a NULL flag reads as false.
  const Case cases[] = {
      {"NULL", "2", "", true},
      {"'Hallo'", "0", "Hallo", false},
      {"'x'", "NULL", "x", false},
      {"'y'", "-1", "y", true},
  };
  for (const Case& c : cases) {
    const std::string sql =
        fmt::format("SELECT 'n' AS notes, 't1' AS id, 'term' AS term, {} AS translation, {} AS keep_original",
                    c.translation_sql, c.keep_original_sql);
    SCOPED_TRACE(sql);
    auto row = read_first(sql, read_glossary_term_row);
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->id, "t1");
    EXPECT_EQ((*row)->term, "term");
    EXPECT_EQ((*row)->translation, c.translation);
    EXPECT_EQ((*row)->keep_original, c.keep_original);
  }
}

// A SELECT of literal columns, one of them replaced or left out.
using Columns = std::vector<std::pair<std::string_view, std::string_view>>;
// Columns keep their base order. A value replaces the named column, no value drops it, and a name
// that matches nothing leaves the whole base as it is.
std::string select_with(const Columns& base, std::string_view column, std::optional<std::string_view> value) {
  std::vector<std::string> parts;
  for (const auto& [name, sql] : base) {
    if (name != column) {
      parts.push_back(fmt::format("{} AS {}", sql, name));
    } else if (value) {
      parts.push_back(fmt::format("{} AS {}", *value, name));
    }
  }
  return "SELECT " + fmt::format("{}", fmt::join(parts, ", "));
}

// The three readers return different row types, while the lambda given to read_first must return
// one. Dropping the row and keeping only success or the error text gives them a common type.
template <class Reader>
std::expected<void, std::string> outcome(Reader reader, const database::Statement& row) {
  auto read = reader(row);
  if (!read) return std::unexpected(read.error());
  return {};
}

// For each reader, each kind of bad value: the row fails and the error names the column.
TEST_F(TaskRowsTest, AValueOfAnotherTypeOrAMissingColumnFailsTheRowNamingTheColumn) {
  // Each base holds acceptable values throughout, so the one column a case changes is the only
  // possible cause of its failure.
  const Columns group = {{"id", "'g'"},          {"source_file", "'f'"},  {"source_type", "'media'"},
                         {"status", "'queued'"}, {"metadata", "NULL"},    {"created_at", "1"},
                         {"updated_at", "1"},    {"completed_at", "NULL"}};
  const Columns subtask = {{"id", "'s'"},           {"group_id", "'g'"},    {"task_type", "'refine'"},
                           {"status", "'pending'"}, {"depends_on", "NULL"}, {"input", "NULL"},
                           {"output", "NULL"},      {"options", "NULL"},    {"error", "NULL"},
                           {"phase", "NULL"},       {"created_at", "1"},    {"started_at", "NULL"},
                           {"completed_at", "NULL"}};
  const Columns glossary = {{"id", "'t'"}, {"term", "'w'"}, {"translation", "'x'"}, {"keep_original", "1"}};
  enum class Table { group, subtask, glossary };
  struct Case {
    Table table;
    std::string_view column;
    std::optional<std::string_view> value;  // none: the column is not selected
  };
  // Nothing is converted to fit: the text '1' is no integer, 2.0 is refused although it is whole,
  // and a blob is not text. The byte FF cast to TEXT has the right type but is not valid UTF-8.
  // Leaving a column out differs from NULL: a NULL translation reads as empty, while a missing one
  // fails the row.
  const Case cases[] = {
      {Table::group, "source_file", std::nullopt},
      {Table::group, "source_file", "1.5"},
      {Table::group, "status", "3"},
      {Table::group, "metadata", "X'7B7D'"},
      {Table::group, "created_at", "'1'"},
      {Table::group, "completed_at", "2.0"},
      {Table::subtask, "task_type", "CAST(X'FF' AS TEXT)"},
      {Table::subtask, "phase", "4"},
      {Table::subtask, "started_at", "'now'"},
      {Table::subtask, "completed_at", std::nullopt},
      {Table::glossary, "keep_original", "'yes'"},
      {Table::glossary, "translation", std::nullopt},
  };
  for (const Case& c : cases) {
    const Columns& base = c.table == Table::group ? group : c.table == Table::subtask ? subtask : glossary;
    const std::string sql = select_with(base, c.column, c.value);
    SCOPED_TRACE(sql);
    auto result = read_first(sql, [&](const database::Statement& row) {
      switch (c.table) {
        case Table::group:
          return outcome(read_task_group_row, row);
        case Table::subtask:
          return outcome(read_sub_task_row, row);
        case Table::glossary:
          break;
      }
      return outcome(read_glossary_term_row, row);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_FALSE(result->has_value());
    // The quotes around the name keep a short column name from matching inside a longer word of
    // the message.
    EXPECT_NE(result->error().find(fmt::format("\"{}\"", c.column)), std::string::npos) << result->error();
  }
  // The untouched base rows read.
  for (const Columns* base : {&group, &subtask, &glossary}) {
    // No column has an empty name, so the base is selected unchanged. This guards the cases above,
    // which would prove nothing if the base rows failed by themselves.
    const std::string sql = select_with(*base, "", std::nullopt);
    auto result = read_first(sql, [&](const database::Statement& row) {
      // The reader is picked by the address of the base, so the loop must go over pointers to the
      // originals and not over copies.
      return base == &group     ? outcome(read_task_group_row, row)
             : base == &subtask ? outcome(read_sub_task_row, row)
                                : outcome(read_glossary_term_row, row);
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value()) << sql << ": " << result->error();
  }
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
