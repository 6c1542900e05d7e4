// Transactions: committed work stays, work of a transaction given up is rolled back.
#include "database/transaction.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/case_names.hpp"
#include "support/database_rows.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::database {

// Found by argument-dependent lookup, so it lives beside the enum.
void PrintTo(TransactionMode mode, std::ostream* out) {
  *out << (mode == TransactionMode::deferred ? "deferred" : "immediate");
}

namespace {

using test_support::single_text;
using test_support::TempDir;

// GoogleTest builds a new fixture for each test and mode, so every case starts with its own
// directory and an empty table t.
class TransactionTest : public ::testing::TestWithParam<TransactionMode> {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "transactions.db");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    connection_.emplace(std::move(*opened));
    ASSERT_TRUE(connection().execute("CREATE TABLE t (v INTEGER)").has_value());
  }

  // Valid only once SetUp has filled the optional. A fatal failure in SetUp makes GoogleTest skip
  // the test body, so no test dereferences an empty one.
  Connection& connection() { return *connection_; }

  // Declared before connection_ because members are destroyed in reverse order: the connection
  // goes first, while the directory object still exists.
  TempDir dir_;
  std::optional<Connection> connection_;
};

TEST_P(TransactionTest, CommitKeepsTheWork) {
  auto transaction = Transaction::begin(connection(), GetParam());
  ASSERT_TRUE(transaction.has_value()) << transaction.error();
  EXPECT_TRUE(connection().in_transaction());
  ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)").has_value());
  ASSERT_TRUE(transaction->commit().has_value());
  EXPECT_FALSE(connection().in_transaction());
  // The object outlives its transaction. A second commit has to answer with an error, and the
  // count below shows the row was stored once.
  EXPECT_EQ(transaction->commit().error(), "the transaction has already ended");
  EXPECT_EQ(single_text(connection(), "SELECT count(*) FROM t"), "1");
}

TEST_P(TransactionTest, DroppingAnUncommittedTransactionRollsBack) {
  {
    // The inner block ends the object's life without a commit, so its destructor has done its work
    // before the checks. They use the same connection, which would still see its own uncommitted
    // row if the transaction were open.
    auto transaction = Transaction::begin(connection(), GetParam());
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)").has_value());
  }
  EXPECT_FALSE(connection().in_transaction());
  EXPECT_EQ(single_text(connection(), "SELECT count(*) FROM t"), "0");
}

TEST_P(TransactionTest, AFailedBeginLeavesTheOpenTransactionAlone) {
  // Begun with plain SQL, so no Transaction object owns it and the test has to send COMMIT itself.
  ASSERT_TRUE(connection().execute("BEGIN").has_value());
  ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)").has_value());
  auto nested = Transaction::begin(connection(), GetParam());
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error(), "cannot start a transaction within a transaction (code 1)");
  // The failed begin must neither end nor undo the outer transaction: it is still open here, and
  // the row inserted before the attempt is counted after COMMIT.
  EXPECT_TRUE(connection().in_transaction());
  ASSERT_TRUE(connection().execute("COMMIT").has_value());
  EXPECT_EQ(single_text(connection(), "SELECT count(*) FROM t"), "1");
}

TEST_P(TransactionTest, OnlyAnImmediateTransactionTakesTheWriteLockAtOnce) {
  // A second connection without a busy wait fails at once when the lock is taken.
  auto other = Connection::open(dir_.path() / "transactions.db");
  ASSERT_TRUE(other.has_value());
  auto transaction = Transaction::begin(connection(), GetParam());
  ASSERT_TRUE(transaction.has_value());
  // The first transaction is still alive and has run no statement of its own. In SQLite a deferred
  // BEGIN takes no lock until the first read or write, so this insert goes through; BEGIN
  // IMMEDIATE already holds the write lock, and the insert gets SQLITE_BUSY, code 5.
  auto write = other->execute("INSERT INTO t VALUES (2)");
  if (GetParam() == TransactionMode::immediate) {
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error(), "database is locked (code 5)");
  } else {
    EXPECT_TRUE(write.has_value()) << write.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TransactionTest,
                         ::testing::Values(TransactionMode::deferred, TransactionMode::immediate),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::database
