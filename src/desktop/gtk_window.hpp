// The native window: a GTK window made from the window record, the web view's settings,
// and the window as the setup hook drives it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/window_config.hpp"
#include "config/window_icon.hpp"
#include "desktop/window_state.hpp"
#include "shell/window.hpp"

namespace vexorant::desktop {

// A hidden window with the record's title, size, limits and flags and the default icon.
GtkWidget* create_gtk_window(const config::WindowConfig& config, const config::WindowIcon& icon);

// The web view settings the record names (developer tools, JavaScript, zoom keys).
void configure_web_view(WebKitWebView* web_view, const config::WindowConfig& config);

// Puts a saved size, position and maximised or full-screen state back over the record's
// starting values; the size never goes below the record's minimum.
void restore_window_state(GtkWindow* window, const WindowState& state, const config::WindowConfig& config);

class GtkWindowBackend final : public shell::WindowBackend {
 public:
  explicit GtkWindowBackend(GtkWidget* window) : window_(window) {}
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> set_decorations(bool decorated) override;

 private:
  GtkWidget* window_;
};

}  // namespace vexorant::desktop
