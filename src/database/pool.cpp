// Hand-out, return, checks and expiry of the pool's connections.
#include "database/pool.hpp"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "database/busy_wait_stop.hpp"
#include "runtime/owned_thread.hpp"

namespace vexorant::database {
namespace detail {

// Lends connections under a permit count. A caller queues for a permit, then takes the idle
// connection returned last or opens a new one; the destructor of PooledConnection sends it back
// through give_back, which keeps or closes it and frees the permit. One mutex guards permits,
// waiters, idle and open, and connections are opened, checked and closed with it released. A
// background thread sweeps out idle connections that have expired.
struct PoolCore : std::enable_shared_from_this<PoolCore> {
  explicit PoolCore(PoolOptions pool_options) : options(std::move(pool_options)), permits(options.max_connections) {}

  std::expected<void, std::string> start_reaper() {
    auto started = runtime::OwnedThread::start("the connection pool's reaper", [this](std::stop_token stop) {
      std::unique_lock lock(mutex);
      while (!stop.stop_requested()) {
        // The predicate is constantly false, so a spurious wake-up does not start a sweep: the
        // wait ends only when the interval has passed or a stop is requested, and a stop ends it
        // at once.
        reaper_wake.wait_for(lock, stop, options.reap_interval, [] { return false; });
        if (stop.stop_requested()) {
          break;
        }
        // close_expired_idle locks this same non-recursive mutex, so holding it here would
        // deadlock.
        lock.unlock();
        close_expired_idle();
        lock.lock();
      }
    });
    if (!started) return std::unexpected(std::move(started.error()));
    reaper = std::move(*started);
    return {};
  }

  // Reaching a limit exactly counts as expired. Callers pass check_idle as false for a connection
  // just coming back, because idle_since still dates from before it was borrowed: after a 700 s
  // job it would look idle beyond the default 600 s.
  bool expired(const PoolEntry& entry, runtime::SteadyTime now, bool check_idle) const {
    if (now - entry.opened_at >= options.max_lifetime) {
      return true;
    }
    return check_idle && now - entry.idle_since >= options.idle_timeout;
  }

  // The check before a connection is handed out.
  static bool usable(Connection& connection) {
    return !connection.in_transaction() && connection.execute("SELECT 1").has_value();
  }

  std::expected<Connection, std::string> open_connection() const {
    auto connection = Connection::open(options.file);
    if (!connection) {
      return connection;
    }
    for (const std::string_view pragma : connection_pragmas) {
      if (auto set = connection->execute(pragma); !set) {
        return std::unexpected(std::move(set.error()));
      }
    }
    return connection;
  }

  // Waits, in arrival order, for the right to hold one connection.
  bool take_permit() {
    const auto deadline = std::chrono::steady_clock::now() + options.acquire_timeout;
    std::unique_lock lock(mutex);
    // Only the address matters: it identifies this caller in waiters for as long as the call
    // lasts. Both ways out remove it before the variable goes away.
    int ticket = 0;
    waiters.push_back(&ticket);
    const auto my_turn = [&] { return waiters.front() == &ticket && permits > 0; };
    if (!changed.wait_until(lock, deadline, my_turn)) {
      waiters.remove(&ticket);
      // If this caller stood at the front, the next one may now be entitled to a free permit and
      // has to look again.
      changed.notify_all();
      return false;
    }
    waiters.pop_front();
    --permits;
    // Another permit may be free for the next in line.
    changed.notify_all();
    return true;
  }

  // Expects the lock held and returns with it released, so woken waiters do not run straight into
  // a held mutex.
  void give_back_permit(std::unique_lock<std::mutex>& lock) {
    ++permits;
    lock.unlock();
    changed.notify_all();
  }

  std::expected<PooledConnection, std::string> acquire() {
    if (!take_permit()) {
      return std::unexpected(std::string("pool timed out while waiting for an open connection"));
    }
    // The permit taken above is kept through every pass. Each pass that finds a stale connection
    // closes it and tries the next; once idle is empty, a new one is opened, so the loop ends.
    while (true) {
      std::optional<PoolEntry> candidate;
      {
        std::lock_guard lock(mutex);
        // Opening only when nothing is idle keeps open within max_connections: at that moment each
        // open connection belongs to a permit holder. Taking from the back reuses the latest
        // return and lets the older ones at the front reach their idle time-out.
        if (!idle.empty()) {
          candidate.emplace(std::move(idle.back()));
          idle.pop_back();
        } else {
          ++open;  // counted while it is being opened
        }
      }
      if (!candidate) {
        auto connection = open_connection();
        if (!connection) {
          std::unique_lock lock(mutex);
          // Undoes both the count and the permit; otherwise each failed open would shrink the pool
          // for good.
          --open;
          give_back_permit(lock);
          return std::unexpected(std::move(connection.error()));
        }
        const auto now = options.clock->steady_now();
        return PooledConnection(shared_from_this(), PoolEntry{std::move(*connection), now, now});
      }
      if (!expired(*candidate, options.clock->steady_now(), true) && usable(candidate->connection)) {
        return PooledConnection(shared_from_this(), std::move(*candidate));
      }
      candidate.reset();  // closed here, outside the lock
      std::lock_guard lock(mutex);
      --open;
    }
  }

  void give_back(PoolEntry entry) {
    entry.connection.plain_busy_waits();
    if (entry.connection.in_transaction()) {
      (void)entry.connection.execute("ROLLBACK");
    }
    const auto now = options.clock->steady_now();
    // The result of the rollback is ignored because this test asks the connection itself whether a
    // transaction is still open.
    const bool keep =
        entry.connection.handle() != nullptr && !entry.connection.in_transaction() && !expired(entry, now, false);
    if (!keep) {
      { const PoolEntry retired = std::move(entry); }  // closed before the lock is taken
      std::unique_lock lock(mutex);
      --open;
      give_back_permit(lock);
      return;
    }
    entry.idle_since = now;
    std::unique_lock lock(mutex);
    // The entry is in idle before the permit is released, under one lock, so the waiter that gets
    // the permit can find this connection instead of opening another.
    idle.push_back(std::move(entry));
    give_back_permit(lock);
  }

  void close_expired_idle() {
    std::vector<PoolEntry> closing;
    {
      std::lock_guard lock(mutex);
      const auto now = options.clock->steady_now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (expired(*it, now, true)) {
          closing.push_back(std::move(*it));
          it = idle.erase(it);
          --open;
        } else {
          ++it;
        }
      }
    }
    // `closing` goes out of scope here, outside the lock.
  }

  const PoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::condition_variable_any reaper_wake;
  // Connections that may still be borrowed. An idle connection uses no permit, so with the default
  // of five, two borrowed and one idle leave permits at 3 and open at 3.
  std::size_t permits;
  std::list<const int*> waiters;
  std::deque<PoolEntry> idle;
  std::size_t open = 0;
  // Declared last, so it is stopped and joined before the members it uses go away.
  runtime::OwnedThread reaper;
};

}  // namespace detail

PooledConnection::~PooledConnection() {
  // A moved-from object has a null core_, so the connection goes back once, from the object that
  // holds it last.
  if (core_) {
    core_->give_back(std::move(entry_));
  }
}

std::expected<Pool, std::string> Pool::open(PoolOptions options) {
  create_database_file(options.file);
  auto core = std::make_shared<detail::PoolCore>(std::move(options));
  {
    // The inner scope returns this connection to idle before the reaper starts, so a new pool
    // begins with one connection ready.
    auto first = core->acquire();
    if (!first) {
      return std::unexpected(std::move(first.error()));
    }
  }
  // A pool whose idle connections never close would hold the files open for good.
  if (auto reaping = core->start_reaper(); !reaping) return std::unexpected(std::move(reaping.error()));
  return Pool(std::move(core));
}

std::expected<PooledConnection, std::string> Pool::acquire() const {
  auto connection = core_->acquire();
  if (connection) {
    if (BusyWaitStop::current() != nullptr) (*connection)->stop_busy_waits_on_thread_stop();
  }
  return connection;
}

void Pool::close_expired_idle() const { core_->close_expired_idle(); }

const std::filesystem::path& Pool::file() const { return core_->options.file; }

std::size_t Pool::size() const {
  std::lock_guard lock(core_->mutex);
  return core_->open;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->idle.size();
}

std::size_t Pool::waiting_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->waiters.size();
}

}  // namespace vexorant::database
