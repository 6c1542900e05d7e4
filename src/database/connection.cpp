// Opening, closing and running statements on one SQLite connection.
#include "database/connection.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "database/busy_wait_stop.hpp"
#include "database/sqlite_error.hpp"

namespace vexorant::database {

void create_database_file(const std::filesystem::path& file) {
  // O_EXCL: a file that already exists is not opened at all. Closing any descriptor of a
  // database file drops every POSIX lock this process holds on it, the locks of SQLite's
  // own open connections included, and another process may then checkpoint and delete the
  // WAL that those connections still write into. A file made here is new, so no
  // connection can hold a lock on it yet.
  int made;
  do {
    made = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (made < 0 && errno == EINTR);
  // Any other failure is left to the connection, whose own error says why it cannot open.
  if (made >= 0) ::close(made);
}

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) {
    return std::unexpected(error.message());
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(absolute.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = detail::sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(text));
  }
  return Connection(db);
}

namespace {

// SQLite's own pauses between tries (its default busy handler's), so that the busy time
// is spent as it would be, only each pause ends on the thread's stop. The busy time comes
// as the handler's argument.
int stoppable_busy_handler(void* busy_ms_argument, int tries) {
  static constexpr std::array<int, 12> pauses{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr std::array<int, 12> before{0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  const auto busy_ms = static_cast<int>(reinterpret_cast<std::intptr_t>(busy_ms_argument));
  const std::stop_token* stop = BusyWaitStop::current();
  if (stop != nullptr && stop->stop_requested()) return 0;
  const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(tries), pauses.size() - 1);
  const int waited = before[at] + pauses.back() * std::max(0, tries - static_cast<int>(pauses.size() - 1));
  const int pause = std::min(pauses[at], busy_ms - waited);
  if (pause <= 0) return 0;
  if (stop == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return 1;
  }
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, *stop, std::chrono::milliseconds(pause), [] { return false; });
  return stop->stop_requested() ? 0 : 1;
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stoppable_busy_ms_(std::exchange(other.stoppable_busy_ms_, -1)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    stoppable_busy_ms_ = std::exchange(other.stoppable_busy_ms_, -1);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::stop_busy_waits_on_thread_stop() {
  if (db_ == nullptr || stoppable_busy_ms_ >= 0) return;
  // The busy time in force, which sqlite3_busy_handler would clear.
  int busy_ms = 0;
  if (auto pragma = prepare("PRAGMA busy_timeout"); pragma && pragma->step().value_or(false)) {
    busy_ms = static_cast<int>(pragma->column<std::int64_t>(0).value_or(0));
  }
  stoppable_busy_ms_ = busy_ms;
  sqlite3_busy_handler(db_, &stoppable_busy_handler, reinterpret_cast<void*>(static_cast<std::intptr_t>(busy_ms)));
}

void Connection::plain_busy_waits() {
  if (stoppable_busy_ms_ < 0) return;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, stoppable_busy_ms_);
  stoppable_busy_ms_ = -1;
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string("SQL text is too long"));
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) {
    return std::unexpected(detail::sqlite_error(db_, rc));
  }
  Statement statement(raw);
  if (raw == nullptr) {
    return std::unexpected(std::string("SQL text holds no statement"));
  }
  // Whatever follows the first statement may only be blanks and comments, which
  // prepare to nothing.
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!rest.empty()) {
    sqlite3_stmt* extra = nullptr;
    rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &extra, nullptr);
    sqlite3_finalize(extra);
    if (rc != SQLITE_OK || extra != nullptr) {
      return std::unexpected(std::string("SQL text holds more than one statement"));
    }
  }
  return statement;
}

std::expected<std::int64_t, std::string> Connection::run_to_end(Statement& statement) {
  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE, so a
  // statement that changed nothing (a SELECT, a pragma, DDL) is told apart by the total.
  const std::int64_t total_before = sqlite3_total_changes64(db_);
  while (true) {
    auto row = statement.step();
    if (!row) {
      return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
      return sqlite3_total_changes64(db_) == total_before ? 0 : sqlite3_changes64(db_);
    }
  }
}

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

}  // namespace vexorant::database
