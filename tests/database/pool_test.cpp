// The pool: its limit of five, first-come hand-out, the pragmas on every connection,
// rollback of transactions left open, and the closing of idle and old connections.
#include "database/pool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/clock.hpp"
#include "support/case_names.hpp"
#include "support/database_rows.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::database {
namespace {

using namespace std::chrono_literals;
using test_support::column_texts;
using test_support::open_pool;
using test_support::single_text;
using test_support::TempDir;

class PoolTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "pool.db"; }

  // Waits until `count` callers wait; the waits themselves are what the tests look at.
  static void wait_for_waiters(const Pool& pool, std::size_t count) {
    EXPECT_TRUE(test_support::wait_until([&] { return pool.waiting_count() >= count; })) << count << " waiters";
  }

  TempDir dir_;
};

TEST_F(PoolTest, EveryConnectionGetsThePragmas) {
  auto pool = open_pool(file());
  ASSERT_TRUE(pool.has_value()) << pool.error();
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection.has_value()) << connection.error();
    held.push_back(std::move(*connection));
  }
  EXPECT_EQ(pool->size(), 5u);
  for (auto& connection : held) {
    EXPECT_EQ(single_text(*connection, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(single_text(*connection, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(single_text(*connection, "PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(single_text(*connection, "PRAGMA busy_timeout"), "10000");
  }
}

TEST_F(PoolTest, ASixthCallerTimesOutWhileFiveAreHeld) {
  auto pool = open_pool(file());
  ASSERT_TRUE(pool.has_value());
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(std::move(pool->acquire().value()));
  }
  auto sixth = pool->acquire();
  ASSERT_FALSE(sixth.has_value());
  EXPECT_EQ(sixth.error(), "pool timed out while waiting for an open connection");
  // A job gets the same failure in its own result type.
  auto job = pool->run([](Connection&) -> std::expected<int, std::string> { return 1; });
  EXPECT_EQ(job.error(), "pool timed out while waiting for an open connection");
  EXPECT_EQ(pool->size(), 5u);
  EXPECT_EQ(pool->waiting_count(), 0u);
}

TEST_F(PoolTest, WaitingCallersAreServedInArrivalOrder) {
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = test_support::kLoadedCeiling;  // the waits end when the one connection is free
  auto pool = Pool::open([&] {
    options.file = file();
    return options;
  }());
  ASSERT_TRUE(pool.has_value());
  std::optional<PooledConnection> held(std::move(pool->acquire().value()));

  std::mutex mutex;
  std::vector<int> served;
  const auto waiter = [&](int id) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection.has_value()) << connection.error();
    std::lock_guard lock(mutex);
    served.push_back(id);
  };
  std::vector<std::thread> threads;
  for (int id = 1; id <= 3; ++id) {
    threads.emplace_back(waiter, id);
    wait_for_waiters(*pool, static_cast<std::size_t>(id));
  }
  held.reset();
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(served, (std::vector<int>{1, 2, 3}));
}

TEST_F(PoolTest, AConnectionComesBackWithoutItsOpenTransaction) {
  auto pool = open_pool(file());
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(pool->run([](Connection& c) { return c.execute("CREATE TABLE t (v)"); }));
  {
    auto connection = pool->acquire().value();
    ASSERT_TRUE(connection->execute("BEGIN IMMEDIATE").has_value());
    ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (1)").has_value());
  }
  // The same connection is handed out again: no transaction, nothing written, and no
  // write lock left behind for the other connections.
  EXPECT_EQ(pool->size(), 1u);
  auto again = pool->acquire().value();
  EXPECT_FALSE(again->in_transaction());
  auto other = pool->acquire().value();
  EXPECT_EQ(other->execute("INSERT INTO t VALUES (2)").value(), 1);
  EXPECT_EQ(column_texts(*again, "SELECT v FROM t"), (std::vector<std::string>{"2"}));
}

// Connections are told apart by a TEMP table, which only the connection that made it sees.
bool has_marker(Connection& connection) {
  return single_text(connection, "SELECT count(*) FROM sqlite_temp_master WHERE name = 'marker'") == "1";
}

TEST_F(PoolTest, IdleConnectionsCloseAfterTheIdleTimeout) {
  runtime::ManualClock clock;
  PoolOptions options;
  options.clock = &clock;
  auto pool = open_pool(file(), options);
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(pool->run([](Connection& c) { return c.execute("CREATE TEMP TABLE marker (v)"); }));

  clock.advance(599s);
  pool->close_expired_idle();
  EXPECT_EQ(pool->idle_count(), 1u);
  EXPECT_TRUE(pool->run([](Connection& c) -> std::expected<bool, std::string> { return has_marker(c); }).value());

  clock.advance(600s);
  pool->close_expired_idle();
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_FALSE(pool->run([](Connection& c) -> std::expected<bool, std::string> { return has_marker(c); }).value());
}

TEST_F(PoolTest, ConnectionsAreRetiredAfterTheirLifetime) {
  runtime::ManualClock clock;
  PoolOptions options;
  options.clock = &clock;
  auto pool = open_pool(file(), options);
  ASSERT_TRUE(pool.has_value());
  ASSERT_TRUE(pool->run([](Connection& c) { return c.execute("CREATE TEMP TABLE marker (v)"); }));
  const auto marked = [&] {
    return pool->run([](Connection& c) -> std::expected<bool, std::string> { return has_marker(c); }).value();
  };
  // Used every 500 s, so never idle for long, until it is 1800 s old.
  clock.advance(500s);
  EXPECT_TRUE(marked());
  clock.advance(500s);
  EXPECT_TRUE(marked());
  clock.advance(500s);
  EXPECT_TRUE(marked());
  clock.advance(300s);
  EXPECT_FALSE(marked());
  EXPECT_EQ(pool->size(), 1u);
}

struct OpenFailure {
  std::string name;
  std::string content;  // of the file; empty: the file's folder is missing
  std::string error;
  TEST_CASE_PRINTS_NAME(OpenFailure)
};

class PoolOpenFailureTest : public PoolTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(PoolOpenFailureTest, TheFirstConnectionFindsAnUnusableFile) {
  std::filesystem::path target = dir_.path() / "missing" / "pool.db";
  if (!GetParam().content.empty()) {
    target = file();
    std::ofstream(target) << GetParam().content;
  }
  auto pool = open_pool(target);
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Files, PoolOpenFailureTest,
                         ::testing::Values(OpenFailure{"NotADatabase", std::string(4096, 'x'),
                                                       "file is not a database (code 26)"},
                                           OpenFailure{"MissingFolder", "", "unable to open database file (code 14)"}),
                         test_support::CaseName{});

TEST_F(PoolTest, AFileNameIsNeverReadAsConnectionOptions) {
  // With URI names enabled in SQLite, "?mode=memory" would open no file at all.
  const std::filesystem::path odd = dir_.path() / "file:odd?mode=memory#x.db";
  auto pool = open_pool(odd);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  ASSERT_TRUE(pool->run([](Connection& c) { return c.execute("CREATE TABLE t (v)"); }));
  EXPECT_TRUE(std::filesystem::is_regular_file(odd));
}

}  // namespace
}  // namespace vexorant::database
