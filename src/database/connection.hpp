// One open SQLite connection, closed when the object goes away.
//
// A connection is used by one thread at a time (the pool hands each to one holder), so
// it is opened without SQLite's per-connection mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "database/statement.hpp"

struct sqlite3;

namespace vexorant::database {

// Creates a missing database file owner-only, before any connection opens it: SQLite
// would create it as the umask gives, and its -wal and -shm files take the database
// file's mode. An existing file is left alone and never opened.
void create_database_file(const std::filesystem::path& file);

class Connection {
 public:
  // Opens the file for reading and writing, creating it when it does not exist. The path
  // is made absolute first and handed over as a plain file name, so that nothing in it
  // (a "file:" prefix, "?" or "#") is read as connection options.
  static std::expected<Connection, std::string> open(const std::filesystem::path& file);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Prepares exactly one statement; SQL text that holds a second one is refused.
  std::expected<Statement, std::string> prepare(std::string_view sql);

  // Prepares one statement, binds the arguments in order (see Statement::bind), runs it
  // to the end, discarding any rows, and returns the number of rows it changed.
  template <class... Args>
  std::expected<std::int64_t, std::string> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) {
      return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = statement->bind(args...); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
    return run_to_end(*statement);
  }

  // True while a transaction is open on this connection.
  bool in_transaction() const;

  // From now on SQLite's busy wait on this connection ends early when the stop of the
  // running thread's BusyWaitStop is requested; it lasts no longer than the busy time set
  // when this is called. Undone by plain_busy_waits(), which sets that busy time again.
  void stop_busy_waits_on_thread_stop();
  void plain_busy_waits();

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  std::expected<std::int64_t, std::string> run_to_end(Statement& statement);

  sqlite3* db_ = nullptr;
  // The busy time that plain_busy_waits() sets again; -1 while the plain wait is in force.
  int stoppable_busy_ms_ = -1;
};

}  // namespace vexorant::database
