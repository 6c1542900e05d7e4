// Work that belongs to the end of the process: every application carries one list of exit
// hooks as managed state, and its shutdown runs them once, before the last events are
// delivered. Whatever must not happen while the application still serves the page (an
// update's before-exit clean-up after the installer took over) waits here.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace vexorant::shell {

class ExitHooks {
 public:
  void add(std::function<void()> hook);
  // Runs the hooks added so far, in order, and forgets them; a hook that shuts the
  // application down again finds none left.
  void run();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> hooks_;
};

}  // namespace vexorant::shell
