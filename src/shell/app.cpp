// Application handle and data folder resolution.
#include "shell/app.hpp"

#include <cstdlib>

#include "shell/exit_hooks.hpp"

namespace vexorant::shell {

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier) {
  // An empty value counts as unset and falls through to HOME.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && *data_home != '\0') {
    std::filesystem::path base(data_home);
    // Relative values are invalid by the base-directory rules and must be ignored.
    if (base.is_absolute()) {
      return base / identifier;
    }
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return std::unexpected(std::string("could not find the home folder: HOME is not set"));
  }
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

App::App(std::string identifier) : identifier_(std::move(identifier)), events_(std::make_unique<EventBus>()) {
  // The only value every application manages from the start, so it is never refused.
  (void)manage(std::make_shared<ExitHooks>());
}

// After an explicit shutdown() this calls it a second time, so the hooks and the event bus both
// see a repeated call.
App::~App() { shutdown(); }

void App::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(window));
}

// Labels are not checked for duplicates when added, so the window added first wins. The shared
// pointer keeps the window alive after the lock is released.
std::shared_ptr<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) {
      return window;
    }
  }
  return nullptr;
}

void App::register_service(std::string name) {
  std::lock_guard lock(mutex_);
  services_.push_back(std::move(name));
}

// Returns a copy made under the lock, so a caller can walk it while another thread registers a
// service.
std::vector<std::string> App::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

bool App::emit(std::string event, const nlohmann::json& payload) const {
  return events_->emit(std::move(event), payload);
}

bool App::emit_text(std::string event, std::string payload) const {
  return events_->emit_text(std::move(event), std::move(payload));
}

void App::shutdown() {
  // Hooks come before the bus stops, so events they emit can still be queued. state() has released
  // the mutex by the time run() starts; holding it here would deadlock a hook that calls back into
  // a locking App method.
  if (const auto hooks = state<ExitHooks>()) hooks->run();
  events_->shutdown();
}

void emit_app_event(const AppHandle& app, std::string_view event, const nlohmann::json& payload) {
  if (app) {
    (void)app->emit(std::string(event), payload);
  }
}

}  // namespace vexorant::shell
