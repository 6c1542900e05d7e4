// The exit hooks of an application.
#include "shell/exit_hooks.hpp"

#include <utility>

namespace vexorant::shell {

void ExitHooks::add(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hooks_.push_back(std::move(hook));
}

void ExitHooks::run() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    // Taking the list out under the lock and calling hooks after releasing it lets a hook call
    // `add` or `run` without deadlock.
    due.swap(hooks_);
  }
  for (const auto& hook : due) {
    if (hook) hook();
  }
}

}  // namespace vexorant::shell
