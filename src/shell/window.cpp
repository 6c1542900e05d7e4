// The display-free window.
#include "shell/window.hpp"

namespace vexorant::shell {

// Each call sets just its own flag and returns success, so showing the window leaves minimized and
// focused as they were.
std::expected<void, std::string> VirtualWindow::show() {
  visible = true;
  return {};
}

std::expected<void, std::string> VirtualWindow::unminimize() {
  minimized = false;
  return {};
}

std::expected<void, std::string> VirtualWindow::set_focus() {
  focused = true;
  return {};
}

std::expected<void, std::string> VirtualWindow::set_decorations(bool value) {
  decorated = value;
  return {};
}

}  // namespace vexorant::shell
