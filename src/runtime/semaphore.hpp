// A counting semaphore whose waits a stop request can cut short. Permits are handed out
// first come, first served, so that chunk workers start in the order they asked.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vexorant::runtime {

class Semaphore {
 public:
  // Holds one permit and gives it back when destroyed.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    void release();
    Semaphore* owner_;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for a permit; none when `stop` was requested before one was handed over.
  std::optional<Permit> acquire(std::stop_token stop = {});
  std::optional<Permit> try_acquire();
  std::size_t available() const;
  // Callers queued in acquire().
  std::size_t waiting() const;

 private:
  struct Waiter {
    bool granted = false;
  };
  void release_one();

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t available_;
  std::list<Waiter*> waiters_;
};

}  // namespace vexorant::runtime
