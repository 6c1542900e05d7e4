// GTK window creation and the setup hook's window operations.
#include "desktop/gtk_window.hpp"

#include <algorithm>

namespace vexorant::desktop {

// Turns the window record into a GTK window, applies the record's web view settings, and carries
// out the few window operations that the setup hook may ask for. Creation only sets properties and
// never shows the window, so a saved state can be laid over it before it appears. Showing,
// restoring and focusing come later through the backend, which holds a plain pointer and does not
// keep the widget alive.
GtkWidget* create_gtk_window(const config::WindowConfig& config, const config::WindowIcon& icon) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry limits{};
  int hints = 0;
  // One GTK hint covers both dimensions, so a single limit turns it on and the other gets a
  // neutral value: a minimum width of 400 alone gives 400 by 0, a maximum width of 900 alone gives
  // 900 by G_MAXSHORT.
  if (config.min_width || config.min_height) {
    limits.min_width = static_cast<int>(config.min_width.value_or(0));
    limits.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    limits.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
    limits.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window, nullptr, &limits, GdkWindowHints(hints));
  }
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  // Centring wins over a position, and a position counts only when both coordinates are given.
  if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (config.x && config.y) {
    gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  }
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  // Rows are packed at four bytes per pixel, so an icon 32 pixels wide has a row stride of 128
  // bytes.
  if (!icon.rgba.empty()) {
    // The pixels are the program's constants; the image refers to them.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    // The window holds its own reference to the image.
    g_object_unref(pixbuf);
  }
  return widget;
}

void configure_web_view(WebKitWebView* web_view, const config::WindowConfig& config) {
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
#ifdef NDEBUG
  // A value in the record wins in both builds; only the default differs, off with NDEBUG and on
  // without it.
  const bool devtools = config.devtools.value_or(false);
#else
  const bool devtools = config.devtools.value_or(true);
#endif
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
}

void restore_window_state(GtkWindow* window, const WindowState& state, const config::WindowConfig& config) {
  // Without a recorded minimum the floor is 1, because GTK refuses a size of 0; a saved width of
  // 300 under a minimum of 400 becomes 400.
  const int width = std::max(state.width, static_cast<int>(config.min_width.value_or(1)));
  const int height = std::max(state.height, static_cast<int>(config.min_height.value_or(1)));
  gtk_window_set_default_size(window, width, height);
  gtk_window_resize(window, width, height);
  if (state.x && state.y) gtk_window_move(window, *state.x, *state.y);
  // Applied after the plain size, which is what the window returns to when it leaves this state.
  if (state.maximized) gtk_window_maximize(window);
  if (state.fullscreen) gtk_window_fullscreen(window);
}

std::expected<void, std::string> GtkWindowBackend::show() {
  gtk_widget_show(window_);
  return {};
}

std::expected<void, std::string> GtkWindowBackend::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

std::expected<void, std::string> GtkWindowBackend::set_focus() {
  // Presenting also shows a hidden window and restores a minimised one.
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

std::expected<void, std::string> GtkWindowBackend::set_decorations(bool decorated) {
  gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
  return {};
}

}  // namespace vexorant::desktop
