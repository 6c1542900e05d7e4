// The phase channel: a locked queue with a count of live senders.
#include "commands/subtask_run/phase_channel.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vexorant::commands::subtask_run {

namespace detail {

// Connects any number of senders to one receiver through a shared, mutex-guarded queue. Senders
// push and wake the receiver, which takes reports from the front. Each side learns of the other's
// end through this state: a sender count of zero lets the receiver drain the queue and then stop,
// and a cleared `receiver_alive` makes further sends fail. The queue lives until the last handle
// on either side lets go.
struct PhaseQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PhaseReport> phases;
  // One for each sender that holds the queue. A move hands the count over with the pointer, so
  // moving changes nothing here; a moved-from sender counts for nothing.
  std::size_t senders = 0;
  std::stop_source senders_gone;
  bool receiver_alive = true;
};

}  // namespace detail

PhaseSender::PhaseSender(std::shared_ptr<detail::PhaseQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

PhaseSender::PhaseSender(const PhaseSender& other) : queue_(other.queue_) {
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
}

PhaseSender& PhaseSender::operator=(const PhaseSender& other) {
  if (this != &other) {
    // The copy takes its own count first; the move assignment then releases the old queue and
    // takes over the copy's pointer together with that count.
    PhaseSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PhaseSender& PhaseSender::operator=(PhaseSender&& other) noexcept {
  if (this != &other) {
    // Without this the old queue's count would never reach zero, and its receiver would wait for
    // ever once the queue was empty.
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

PhaseSender::~PhaseSender() { release(); }

void PhaseSender::release() {
  if (!queue_) return;
  bool last = false;
  {
    std::lock_guard lock(queue_->mutex);
    last = --queue_->senders == 0;
  }
  // Zero is final, since a new sender can only be copied from a live one. The request is made with
  // the mutex free, because it runs stop callbacks on this thread and one that used the channel
  // would lock itself out.
  if (last) queue_->senders_gone.request_stop();
  // Wakes a receiver waiting on an empty queue so that it sees the new count.
  queue_->changed.notify_all();
  queue_.reset();
}

bool PhaseSender::send(PhaseReport report) const {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    // Tested under the same lock as the push, so no report can slip in after the receiver has
    // cleared the queue.
    if (!queue_->receiver_alive) return false;
    queue_->phases.push_back(std::move(report));
  }
  queue_->changed.notify_all();
  return true;
}

PhaseReceiver::PhaseReceiver(std::shared_ptr<detail::PhaseQueue> queue) : queue_(std::move(queue)) {}

PhaseReceiver& PhaseReceiver::operator=(PhaseReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

PhaseReceiver::~PhaseReceiver() { release(); }

void PhaseReceiver::release() {
  if (!queue_) return;
  // The local pointer is declared before the lock, so the mutex is unlocked before the queue,
  // perhaps held by nobody else, is destroyed.
  const auto queue = std::move(queue_);
  std::lock_guard lock(queue->mutex);
  queue->receiver_alive = false;
  // Frees the waiting reports and whatever their callbacks hold now, even if senders keep the
  // queue alive for longer.
  queue->phases.clear();
}

std::optional<PhaseReport> PhaseReceiver::receive() {
  if (!queue_) return std::nullopt;
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait(lock, [&] { return !queue_->phases.empty() || queue_->senders == 0; });
  // After the wait an empty queue means that no sender is left; reports still queued at that point
  // are handed out first.
  if (queue_->phases.empty()) return std::nullopt;
  PhaseReport report = std::move(queue_->phases.front());
  queue_->phases.pop_front();
  return report;
}

std::stop_token PhaseReceiver::senders_gone() const {
  // A moved-from receiver gives a token without a stop state, which is never requested.
  return queue_ ? queue_->senders_gone.get_token() : std::stop_token();
}

std::pair<PhaseSender, PhaseReceiver> phase_channel() {
  auto queue = std::make_shared<detail::PhaseQueue>();
  // Counted before the receiver exists, so a first `receive` cannot mistake a new channel for a
  // closed one.
  PhaseSender sender(queue);
  return {std::move(sender), PhaseReceiver(std::move(queue))};
}

}  // namespace vexorant::commands::subtask_run
