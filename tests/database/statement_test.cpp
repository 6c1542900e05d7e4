// Statements: one statement per prepare, parameters bound with their types, and column
// reads that refuse a value of another type than asked for.
#include "database/connection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "support/case_names.hpp"
#include "support/database_rows.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::database {
namespace {

using test_support::TempDir;

// SetUp opens a new database file for each test, so tables made by one test are not seen by
// another. When opening fails, the fatal assertion makes GoogleTest skip the test body, which is
// why connection() can dereference the optional unchecked.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "statements.db");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    connection_.emplace(std::move(*opened));
  }

  Connection& connection() { return *connection_; }

  TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the connection is gone by the time
  // the folder object ends.
  std::optional<Connection> connection_;
};

enum class Want { integer, text, optional_integer, optional_text };

struct ReadCase {
  std::string name;
  std::string expression;  // the SQL value of column "v"
  Want want;
  // The value read, as text ("absent" for an empty optional), or the error text.
  std::string value;
  // When this is empty the read must succeed and give value; otherwise the read must fail with
  // exactly this text and value is ignored.
  std::string error;
  TEST_CASE_PRINTS_NAME(ReadCase, expression)
};

// The type given to column() is fixed at compile time, while a case picks it at run time. The
// switch bridges the two, and render folds the four result types into one text or error that a
// single test body can compare.
std::expected<std::string, std::string> read_as(const Statement& statement, Want want) {
  const auto render = [](const auto& read) -> std::expected<std::string, std::string> {
    if (!read) {
      return std::unexpected(read.error());
    }
    using Value = std::decay_t<decltype(*read)>;
    // The branches must be if constexpr: render is instantiated for four types, and
    // std::to_string, for one, does not compile for an optional.
    if constexpr (std::is_same_v<Value, std::int64_t>) {
      return std::to_string(*read);
    } else if constexpr (std::is_same_v<Value, std::string>) {
      return *read;
    } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
      // Two layers are unwrapped here: *read is the optional and **read its number. A NULL is a
      // successful read of an empty optional, so it gives "absent" and not an error.
      return read->has_value() ? std::to_string(**read) : std::string("absent");
    } else {
      return read->value_or("absent");
    }
  };
  switch (want) {
    case Want::integer:
      return render(statement.column<std::int64_t>("v"));
    case Want::text:
      return render(statement.column<std::string>("v"));
    case Want::optional_integer:
      return render(statement.column<std::optional<std::int64_t>>("v"));
    case Want::optional_text:
      return render(statement.column<std::optional<std::string>>("v"));
  }
  // The switch returns for each of the four enumerators; this line covers the path after it, which
  // would otherwise end without a return value.
  return std::unexpected(std::string("unreachable"));
}

// StatementTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class StrictReadTest : public StatementTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StrictReadTest, ReadsOnlyTheStoredType) {
  const ReadCase& c = GetParam();
  // The expression is pasted into the SQL, not bound, so that the literal itself sets the stored
  // type: 12 is INTEGER, '12' is TEXT, 1.5 is REAL and x'616263' is BLOB.
  auto statement = connection().prepare("SELECT " + c.expression + " AS v");
  ASSERT_TRUE(statement.has_value()) << statement.error();
  auto row = statement->step();
  // A step can fail, give a row (true) or finish without one (false). Only a row can be read, so
  // both layers are checked.
  ASSERT_TRUE(row.has_value() && *row);
  const auto read = read_as(*statement, c.want);
  if (c.error.empty()) {
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.value);
  } else {
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(read.error(), c.error);
  }
}

// The large negative number is -(2^53 + 1), which a double cannot hold, so a detour through
// floating point would change its last digit. The blob has the same bytes as 'abc' and is still
// refused, by type. Of the bad texts, 61C3 ends after a lead byte, C0AF spells '/' in two bytes
// instead of one, and EDA080 encodes the surrogate U+D800.
INSTANTIATE_TEST_SUITE_P(
    Columns, StrictReadTest,
    ::testing::Values(
        ReadCase{"IntegerAsInteger", "42", Want::integer, "42", ""},
        ReadCase{"NegativeInteger", "-9007199254740993", Want::integer, "-9007199254740993", ""},
        ReadCase{"TextAsText", "'abc'", Want::text, "abc", ""},
        ReadCase{"FourByteUtf8", "CAST(x'F09F9880' AS TEXT)", Want::text, "\xF0\x9F\x98\x80", ""},
        ReadCase{"NullAsOptionalText", "NULL", Want::optional_text, "absent", ""},
        ReadCase{"NullAsOptionalInteger", "NULL", Want::optional_integer, "absent", ""},
        ReadCase{"IntegerAsOptionalInteger", "7", Want::optional_integer, "7", ""},
        ReadCase{"NullAsInteger", "NULL", Want::integer, "", "column \"v\": expected INTEGER, found NULL"},
        ReadCase{"NullAsText", "NULL", Want::text, "", "column \"v\": expected TEXT, found NULL"},
        ReadCase{"DigitsTextAsInteger", "'12'", Want::integer, "", "column \"v\": expected INTEGER, found TEXT"},
        ReadCase{"IntegerAsText", "12", Want::text, "", "column \"v\": expected TEXT, found INTEGER"},
        ReadCase{"IntegerAsOptionalText", "12", Want::optional_text, "", "column \"v\": expected TEXT, found INTEGER"},
        ReadCase{"RealAsInteger", "1.5", Want::integer, "", "column \"v\": expected INTEGER, found REAL"},
        ReadCase{"RealAsText", "1.5", Want::text, "", "column \"v\": expected TEXT, found REAL"},
        ReadCase{"BlobAsText", "x'616263'", Want::text, "", "column \"v\": expected TEXT, found BLOB"},
        ReadCase{"TruncatedUtf8", "CAST(x'61C3' AS TEXT)", Want::text, "", "column \"v\": text is not valid UTF-8"},
        ReadCase{"OverlongUtf8", "CAST(x'C0AF' AS TEXT)", Want::text, "", "column \"v\": text is not valid UTF-8"},
        ReadCase{"SurrogateUtf8", "CAST(x'EDA080' AS TEXT)", Want::optional_text, "",
                 "column \"v\": text is not valid UTF-8"}),
    test_support::CaseName{});

TEST_F(StatementTest, ColumnLookupFailuresNameTheColumn) {
  auto statement = connection().prepare("SELECT 1 AS a");
  ASSERT_TRUE(statement.has_value());
  // The name is already resolved to index 0 before any step; what is missing is the row.
  EXPECT_EQ(statement->column<std::int64_t>("a").error(), "no row to read column 0 from");
  ASSERT_TRUE(statement->step().value());
  EXPECT_EQ(statement->column<std::int64_t>("b").error(), "no column named \"b\"");
  // Indexes start at zero, so with one column 1 is the first index out of range.
  EXPECT_EQ(statement->column<std::int64_t>(1).error(), "column index 1 is out of range (1 columns)");
  // The failed lookups above leave the current row readable.
  EXPECT_EQ(statement->column<std::int64_t>("a").value(), 1);
}

TEST_F(StatementTest, ParametersKeepTheirTypes) {
  // The columns have no declared type, so SQLite stores each value as it was bound. A TEXT column
  // would turn the 3 into '3' and hide a wrong binding.
  ASSERT_TRUE(connection().execute("CREATE TABLE t (a, b, c, d, e)").has_value());
  // The length is passed explicitly because a string built from the literal alone would stop at
  // the NUL and hold just "x".
  const std::string with_nul("x\0y", 3);
  const std::optional<std::string> no_text;
  const std::optional<std::int64_t> five = 5;
  auto inserted =
      connection().execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", 3, with_nul, std::nullopt, no_text, five);
  ASSERT_TRUE(inserted.has_value()) << inserted.error();
  EXPECT_EQ(*inserted, 1);

  auto statement =
      connection().prepare("SELECT typeof(a) || typeof(b) || typeof(c) || typeof(d) || typeof(e) AS types, b FROM t");
  ASSERT_TRUE(statement.has_value());
  ASSERT_TRUE(statement->step().value());
  // The five type names run together in column order: std::nullopt and the empty optional both
  // arrive as NULL, and the filled optional arrives as its integer.
  EXPECT_EQ(statement->column<std::string>("types").value(), "integertextnullnullinteger");
  EXPECT_EQ(statement->column<std::string>("b").value(), with_nul);
}

TEST_F(StatementTest, ParameterTextIsNeverSql) {
  ASSERT_TRUE(connection().execute("CREATE TABLE t (v TEXT)").has_value());
  // Pasted between quotes, this text would close the literal and run the DROP as a statement of
  // its own.
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (?)", hostile).has_value());
  // Reading the value back shows both that the table still exists and that the text was stored
  // unchanged.
  EXPECT_EQ(test_support::single_text(connection(), "SELECT v FROM t"), hostile);
}

TEST_F(StatementTest, PrepareTakesExactlyOneStatement) {
  EXPECT_EQ(connection().prepare("SELECT 1; SELECT 2").error(), "SQL text holds more than one statement");
  EXPECT_EQ(connection().prepare("  -- nothing\n").error(), "SQL text holds no statement");
  // Only blanks and comments may follow the first statement, so a closing semicolon with a remark
  // is accepted.
  EXPECT_TRUE(connection().prepare("SELECT 1; -- a closing remark\n").has_value());
  EXPECT_EQ(connection().prepare("SELEC 1").error(), "near \"SELEC\": syntax error (code 1)");
}

// SQLite's own change counter keeps its last value across statements that are not an INSERT,
// UPDATE or DELETE. Returned as it stands, it would give 2 for the SELECT below, left over from
// the UPDATE before it.
TEST_F(StatementTest, ExecuteCountsOnlyTheRowsItChanged) {
  ASSERT_TRUE(connection().execute("CREATE TABLE t (v INTEGER)").has_value());
  EXPECT_EQ(connection().execute("INSERT INTO t VALUES (1), (2), (3)").value(), 3);
  // The rows 1 and 2 become 11 and 12 while 3 does not match, hence 2.
  EXPECT_EQ(connection().execute("UPDATE t SET v = v + 10 WHERE v < 3").value(), 2);
  // None of these changes rows, however many the statement before them changed.
  EXPECT_EQ(connection().execute("SELECT * FROM t").value(), 0);
  EXPECT_EQ(connection().execute("UPDATE t SET v = 0 WHERE v < 0").value(), 0);
  EXPECT_EQ(connection().execute("CREATE INDEX t_v ON t(v)").value(), 0);
}

TEST_F(StatementTest, AFailedStepCanBeRunAgain) {
  ASSERT_TRUE(connection().execute("CREATE TABLE t (v INTEGER PRIMARY KEY)").has_value());
  auto insert = connection().prepare("INSERT INTO t VALUES (?)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind(1).has_value());
  // False means that the statement finished without a row, as an INSERT does; a failure would make
  // value() throw.
  EXPECT_FALSE(insert->step().value());
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
  // further bind follows a reset, also after the failed step.
  insert->reset();
  ASSERT_TRUE(insert->bind(1).has_value());
  // 1555 is SQLite's extended code for a primary key conflict: the constraint code 19 plus 6 *
  // 256.
  EXPECT_EQ(insert->step().error(), "UNIQUE constraint failed: t.v (code 1555)");
  insert->reset();
  ASSERT_TRUE(insert->bind(2).has_value());
  EXPECT_FALSE(insert->step().value());
  // The rows are 1 and 2: the refused insert left nothing behind, and the same statement worked
  // again after it.
  EXPECT_EQ(test_support::single_text(connection(), "SELECT count(*) FROM t"), "2");
}

}  // namespace
}  // namespace vexorant::database
