// One-slot broadcast cancel channel and the latching view over it.
#include "runtime/cancel_signal.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vexorant::runtime {

namespace detail {

struct CancelChannel {
  std::mutex mutex;
  std::uint64_t sent = 0;  // signals sent since the channel was made
  std::size_t receivers = 0;
  // Stop sources of the latches on this channel, requested on every send.
  std::uint64_t next_watch = 0;
  std::vector<std::pair<std::uint64_t, std::stop_source>> watches;
};

}  // namespace detail

namespace {

void attach(const std::shared_ptr<detail::CancelChannel>& channel) {
  if (channel) {
    std::lock_guard lock(channel->mutex);
    ++channel->receivers;
  }
}

void detach(const std::shared_ptr<detail::CancelChannel>& channel) {
  if (channel) {
    std::lock_guard lock(channel->mutex);
    --channel->receivers;
  }
}

}  // namespace

std::pair<CancelSender, CancelReceiver> cancel_channel() {
  auto channel = std::make_shared<detail::CancelChannel>();
  CancelReceiver receiver(channel, 0);
  return {CancelSender(std::move(channel)), std::move(receiver)};
}

// --- sender -------------------------------------------------------------------------

CancelSender::CancelSender(std::shared_ptr<detail::CancelChannel> channel) : channel_(std::move(channel)) {}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

CancelSender::~CancelSender() { close(); }

// Once the sender is gone nothing can be sent, so every check after the last waiting
// signal answers false: the channel is closed.
void CancelSender::close() { channel_.reset(); }

bool CancelSender::send() {
  if (!channel_) {
    return false;
  }
  std::vector<std::stop_source> to_wake;
  bool delivered = false;
  {
    std::lock_guard lock(channel_->mutex);
    delivered = channel_->receivers > 0;
    if (delivered) {
      // With no receiver the signal is not kept: a later subscriber must not see it.
      ++channel_->sent;
      for (const auto& [id, source] : channel_->watches) {
        to_wake.push_back(source);
      }
    }
  }
  for (auto& source : to_wake) {
    source.request_stop();
  }
  return delivered;
}

CancelReceiver CancelSender::subscribe() const { return CancelReceiver::at_tail(channel_); }

// --- receiver -----------------------------------------------------------------------

CancelReceiver::CancelReceiver(std::shared_ptr<detail::CancelChannel> channel, std::uint64_t position)
    : channel_(std::move(channel)), position_(position) {
  attach(channel_);
}

CancelReceiver::CancelReceiver(CancelReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), position_(other.position_) {}

CancelReceiver& CancelReceiver::operator=(CancelReceiver&& other) noexcept {
  if (this != &other) {
    detach(channel_);
    channel_ = std::move(other.channel_);
    position_ = other.position_;
  }
  return *this;
}

CancelReceiver::~CancelReceiver() { detach(channel_); }

bool CancelReceiver::check() {
  if (!channel_) {
    return false;
  }
  std::lock_guard lock(channel_->mutex);
  const std::uint64_t sent = channel_->sent;
  if (position_ >= sent) {
    return false;
  }
  if (sent - position_ > 1) {
    // Fell behind: report the lag now; the one slot still holds the newest signal.
    position_ = sent - 1;
  } else {
    position_ = sent;
  }
  return true;
}

CancelReceiver CancelReceiver::resubscribe() const { return at_tail(channel_); }

CancelReceiver CancelReceiver::at_tail(const std::shared_ptr<detail::CancelChannel>& channel) {
  if (!channel) {
    return {};
  }
  std::uint64_t position = 0;
  {
    std::lock_guard lock(channel->mutex);
    position = channel->sent;
  }
  return CancelReceiver(channel, position);
}

// --- latch --------------------------------------------------------------------------

struct CancelLatch::State {
  std::stop_source source;
  std::shared_ptr<detail::CancelChannel> channel;
  std::uint64_t watch_id = 0;
  CancelReceiver receiver;  // kept so that the sender counts this latch as listening

  ~State() {
    if (channel) {
      std::lock_guard lock(channel->mutex);
      std::erase_if(channel->watches, [this](const auto& watch) { return watch.first == watch_id; });
    }
  }
};

CancelLatch::CancelLatch() : state_(std::make_shared<State>()) {}

CancelLatch::CancelLatch(CancelReceiver receiver) : state_(std::make_shared<State>()) {
  if (auto channel = receiver.channel_) {
    std::unique_lock lock(channel->mutex);
    state_->watch_id = channel->next_watch++;
    channel->watches.emplace_back(state_->watch_id, state_->source);
    const bool waiting = receiver.position_ < channel->sent;
    receiver.position_ = channel->sent;
    lock.unlock();
    state_->channel = std::move(channel);
    if (waiting) {
      state_->source.request_stop();
    }
  }
  state_->receiver = std::move(receiver);
}

bool CancelLatch::is_cancelled() const { return state_->source.stop_requested(); }

std::stop_token CancelLatch::token() const { return state_->source.get_token(); }

void CancelLatch::cancel() const { state_->source.request_stop(); }

}  // namespace vexorant::runtime
