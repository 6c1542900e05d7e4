// Back-end events on their way to the page. Emitting only queues the event: the bus
// delivers it on a thread of its own, so an emitter never waits for a slow page, and
// nothing here logs (the logger itself emits through this bus).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/owned_thread.hpp"

namespace vexorant::shell {

// Letters and digits in the Unicode sense, "-", "/", ":" and "_", at least one of them.
// The one rule for event names: the back end's emits and the page's event commands.
bool is_valid_event_name(std::string_view name);

class EventBus {
 public:
  // The payload arrives as JSON text, in the member order its writer gave it.
  using Listener = std::function<void(const std::string& event, const std::string& payload)>;

  // Starts the delivery thread. A bus whose thread the system refused takes no event, as
  // a stopped one; `started` says why.
  EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;
  ~EventBus();

  // The reason the delivery thread could not be started, if it could not.
  std::expected<void, std::string> started() const;

  // Every event goes to every listener, in the order emitted.
  void listen(Listener listener);

  // Queues the event; false when the name is not a valid event name or the bus has stopped.
  // A JSON value is written with its object members in name order; invalid UTF-8 in its
  // texts is replaced.
  bool emit(std::string event, const nlohmann::json& payload);
  // The payload is JSON text already (a record written in its declaration order).
  bool emit_text(std::string event, std::string payload);

  // Delivers everything queued, then stops the delivery thread. Later emits are dropped.
  void shutdown();

  // Waits until everything emitted so far has been delivered.
  void flush();

 private:
  struct Event {
    std::string name;
    std::string payload;
  };
  void deliver_loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> queue_;
  std::vector<Listener> listeners_;
  std::size_t emitted_ = 0;
  std::size_t delivered_ = 0;
  bool stopping_ = false;
  std::optional<std::string> start_failure_;
  runtime::OwnedThread thread_;  // last: it uses the members above
};

}  // namespace vexorant::shell
