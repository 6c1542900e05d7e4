// First-come-first-served counting semaphore with stoppable acquire.
#include "runtime/semaphore.hpp"

namespace vexorant::runtime {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Semaphore::Permit::release() {
  if (owner_ != nullptr) {
    std::exchange(owner_, nullptr)->release_one();
  }
}

std::optional<Semaphore::Permit> Semaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) {
    return std::nullopt;
  }
  if (waiters_.empty() && available_ > 0) {
    --available_;
    return Permit(this);
  }
  Waiter waiter;
  const auto place = waiters_.insert(waiters_.end(), &waiter);
  changed_.wait(lock, stop, [&waiter] { return waiter.granted; });
  if (waiter.granted) {
    // The releasing side already took us off the queue.
    return Permit(this);
  }
  waiters_.erase(place);
  return std::nullopt;
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty() && available_ > 0) {
    --available_;
    return Permit(this);
  }
  return std::nullopt;
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void Semaphore::release_one() {
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // Hand the permit straight to the oldest waiter so that no newcomer can overtake it.
    waiters_.front()->granted = true;
    waiters_.pop_front();
  }
  changed_.notify_all();
}

}  // namespace vexorant::runtime
