// The application handle that command bodies and tasks hold: managed state by type, the
// application data folder, the windows, the registered shell services and event emission.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/event_bus.hpp"
#include "shell/window.hpp"

namespace vexorant::shell {

// The per-user data folder of the application: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier);

class App {
 public:
  explicit App(std::string identifier);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const std::string& identifier() const { return identifier_; }
  std::expected<std::filesystem::path, std::string> app_data_dir() const { return resolve_app_data_dir(identifier_); }

  // Registers one value of a type; a second value of the same type is refused.
  template <class T>
  std::expected<void, std::string> manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [place, inserted] = state_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      return std::unexpected(std::string("state for type '") + typeid(T).name() + "' is already being managed");
    }
    return {};
  }

  // The managed value of a type, or null when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto found = state_.find(std::type_index(typeid(T)));
    return found == state_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

  void add_window(std::shared_ptr<Window> window);
  std::shared_ptr<Window> get_window(std::string_view label) const;

  // The shell services, by name, in the order they were registered.
  void register_service(std::string name);
  std::vector<std::string> services() const;

  // Queues an event for the page; never blocks and never logs. False when the event was
  // not accepted (an invalid name, or the application is shutting down).
  bool emit(std::string event, const nlohmann::json& payload) const;
  // The payload is JSON text already, in its writer's member order.
  bool emit_text(std::string event, std::string payload) const;
  EventBus& events() const { return *events_; }

  // Runs the exit hooks, delivers the events still queued and stops delivery.
  void shutdown();

 private:
  const std::string identifier_;
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::vector<std::string> services_;
  std::unique_ptr<EventBus> events_;
};

using AppHandle = std::shared_ptr<App>;

// Sends an event to the page; without an application handle nothing is sent, and a
// failed send is dropped silently, since the change it reports has already happened.
void emit_app_event(const AppHandle& app, std::string_view event, const nlohmann::json& payload);

}  // namespace vexorant::shell
