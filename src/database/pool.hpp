// The connection pool: at most five connections to one database file, each set up with
// the same pragmas, handed out first come, first served.
//
// `Pool` is a handle: copies share one pool, which closes when the last handle and the
// last borrowed connection are gone. Everything here blocks the calling thread (waiting
// for a connection, and SQLite's own busy wait of up to 10 s), so call it from a worker
// thread, never from the main or window thread. No lock is held while SQL runs.
//
// Settings in force (PoolOptions holds them so that tests can shorten the waits):
//   - at most `max_connections` (5) open at once; none kept open when unused;
//   - a caller waits up to `acquire_timeout` (30 s) for a free connection, and waiting
//     callers are served in arrival order;
//   - a connection idle for `idle_timeout` (600 s) is closed, one open for
//     `max_lifetime` (1800 s) is retired when it next comes back or is next wanted;
//   - a connection is checked ("SELECT 1", no open transaction) before it is handed out;
//   - a connection that comes back with a transaction still open is rolled back, and
//     closed when even that fails, so no pooled connection keeps the write lock.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "database/connection.hpp"
#include "runtime/clock.hpp"

namespace vexorant::database {

// Set on every connection the pool opens, before it is first used. The busy wait comes
// first so that the journal-mode switch itself waits for a lock another connection holds.
inline constexpr std::array<std::string_view, 4> connection_pragmas = {
    "PRAGMA busy_timeout = 10000",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA foreign_keys = ON",
};

struct PoolOptions {
  std::filesystem::path file;
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  // How often idle connections are looked at for closing.
  std::chrono::milliseconds reap_interval{60'000};
  // Measures connection ages and idle times.
  const runtime::Clock* clock = &runtime::system_clock();
};

namespace detail {
struct PoolCore;

struct PoolEntry {
  Connection connection;
  runtime::SteadyTime opened_at;
  runtime::SteadyTime idle_since;
};
}  // namespace detail

// A connection borrowed from the pool; it goes back when this object is destroyed.
// Statements prepared on it must be gone by then.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return entry_.connection; }
  Connection* operator->() { return &entry_.connection; }

 private:
  friend struct detail::PoolCore;
  PooledConnection(std::shared_ptr<detail::PoolCore> core, detail::PoolEntry entry)
      : core_(std::move(core)), entry_(std::move(entry)) {}

  std::shared_ptr<detail::PoolCore> core_;
  detail::PoolEntry entry_;
};

template <class T>
struct is_sql_result : std::false_type {};
template <class T>
struct is_sql_result<std::expected<T, std::string>> : std::true_type {};

class Pool {
 public:
  // Creates the pool and opens its first connection at once, so that a file that cannot
  // be opened, is no database, or refuses a pragma fails here.
  static std::expected<Pool, std::string> open(PoolOptions options);

  // Waits for a free connection (or room to open one) for up to the acquire time-out.
  std::expected<PooledConnection, std::string> acquire() const;

  // Runs `job(Connection&)` on a borrowed connection and gives it back afterwards. The
  // job returns std::expected<T, std::string>; failing to get a connection comes back as
  // that same type.
  template <class Job>
  requires std::invocable<Job&, Connection&>
  auto run(Job&& job) const -> std::invoke_result_t<Job&, Connection&> {
    using Result = std::invoke_result_t<Job&, Connection&>;
    static_assert(is_sql_result<Result>::value, "a pool job returns std::expected<T, std::string>");
    auto connection = acquire();
    if (!connection) {
      return Result(std::unexpect, std::move(connection.error()));
    }
    return std::invoke(job, **connection);
  }

  // Closes idle connections whose idle time or lifetime has run out; a background
  // thread of the pool calls this every `reap_interval`.
  void close_expired_idle() const;

  // The database file the pool opens.
  const std::filesystem::path& file() const;

  // Connections open now (idle, borrowed or being opened).
  std::size_t size() const;
  std::size_t idle_count() const;
  // Callers waiting for a connection.
  std::size_t waiting_count() const;

 private:
  explicit Pool(std::shared_ptr<detail::PoolCore> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::PoolCore> core_;
};

}  // namespace vexorant::database
