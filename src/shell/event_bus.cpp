// Queued event delivery.
#include "shell/event_bus.hpp"

#include <pthread.h>

#include <algorithm>

#include "json/io.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char c = name[pos];
    if (c == '-' || c == '/' || c == ':' || c == '_') {
      ++pos;
      continue;
    }
    // ASCII letters and digits are settled here; anything else asks the Unicode tables,
    // and a broken UTF-8 sequence is no letter.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      ++pos;
      continue;
    }
    if (!utils::is_letter_or_digit(utils::next_code_point(name, pos))) return false;
  }
  return true;
}

EventBus::EventBus() {
  auto delivery = runtime::OwnedThread::start("the event delivery thread", [this] { deliver_loop(); });
  if (!delivery) {
    start_failure_ = std::move(delivery.error());
    stopping_ = true;
    return;
  }
  thread_ = std::move(*delivery);
}

EventBus::~EventBus() { shutdown(); }

std::expected<void, std::string> EventBus::started() const {
  if (start_failure_) return std::unexpected(*start_failure_);
  return {};
}

void EventBus::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

bool EventBus::emit(std::string event, const nlohmann::json& payload) {
  return emit_text(std::move(event), json::write_text(payload));
}

bool EventBus::emit_text(std::string event, std::string payload) {
  if (!is_valid_event_name(event)) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return false;
    }
    queue_.push_back({std::move(event), std::move(payload)});
    ++emitted_;
  }
  changed_.notify_all();
  return true;
}

void EventBus::flush() {
  std::unique_lock lock(mutex_);
  const std::size_t target = emitted_;
  changed_.wait(lock, [&] { return delivered_ >= target; });
}

void EventBus::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // A listener may shut the bus down from the delivery thread, which cannot wait for its
  // own end.
  if (!thread_.is_current()) {
    thread_.join();
  }
}

void EventBus::deliver_loop() {
  pthread_setname_np(pthread_self(), "vx-events");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      return;  // stopping, and everything has been delivered
    }
    Event event = std::move(queue_.front());
    queue_.pop_front();
    // Listeners are only ever added, so a copy taken now is safe to call unlocked.
    const std::vector<Listener> listeners = listeners_;
    lock.unlock();
    for (const auto& listener : listeners) {
      listener(event.name, event.payload);
    }
    lock.lock();
    ++delivered_;
    changed_.notify_all();
  }
}

}  // namespace vexorant::shell
