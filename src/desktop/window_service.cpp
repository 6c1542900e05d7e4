// Window queries and controls.
#include "desktop/window_service.hpp"

#include "json/io.hpp"

namespace vexorant::desktop {

namespace {

// Wraps any JSON value as a successful answer by writing it out as text first. Errors do not pass
// through here; the controls below return them as `std::unexpected`.
shell::Answer value(const nlohmann::json& v) { return shell::JsonText{json::write_text(v)}; }

// GTK and GDK measure in logical pixels, while the answers to the page are in physical ones, so
// every size is multiplied by the scale factor. An 800 by 600 window at scale 2 is reported as
// 1600 by 1200.
nlohmann::json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

nlohmann::json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// A missing monitor becomes JSON null, so callers can pass on what GDK returned without testing
// it. The monitor's own scale factor is used here, which can differ from the window's when several
// monitors are connected.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? nlohmann::json(model) : nlohmann::json()},
          {"size", size_json(area.width, area.height, scale)},
          {"position", position_json(area.x, area.y, scale)},
          {"scaleFactor", scale}};
}

// The GDK window exists only once the widget is realised. Before that the state is zero, so every
// state flag tested on it reads as false.
GdkWindowState native_state(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native ? gdk_window_get_state(native) : GdkWindowState(0);
}

// A number member, or nothing.
std::optional<double> number(const nlohmann::json& args, const char* name) {
  // A missing member and one of the wrong type give the same empty result. Whole numbers are
  // accepted as well and widened to double.
  const auto found = args.find(name);
  if (found == args.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Answers the commands that only read state. An empty result means the command is not a query, and
// `answer_window_command` then tries the controls.
std::optional<shell::Answer> query(GtkWindow* window, std::string_view command) {
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = native_state(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (command == "scale_factor") return value(scale);
  if (command == "inner_size" || command == "outer_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    if (command == "outer_size") {
      // The frame extents include the window manager's decorations. Without a GDK window there is
      // no frame to measure, so the size read above stands.
      if (GdkWindow* native = gtk_widget_get_window(widget)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        width = frame.width;
        height = frame.height;
      }
    }
    return value(size_json(width, height, scale));
  }
  if (command == "inner_position" || command == "outer_position") {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return value(position_json(x, y, scale));
  }
  if (command == "is_focused") return value(static_cast<bool>(gtk_window_is_active(window)));
  if (command == "is_maximized") return value((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (command == "is_minimized") return value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen") return value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_visible") return value(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (command == "is_always_on_top") return value((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "is_decorated") return value(static_cast<bool>(gtk_window_get_decorated(window)));
  if (command == "is_resizable") return value(static_cast<bool>(gtk_window_get_resizable(window)));
  if (command == "is_closable") return value(static_cast<bool>(gtk_window_get_deletable(window)));
  if (command == "is_maximizable") return value(static_cast<bool>(gtk_window_get_resizable(window)));
  if (command == "is_minimizable") return value(true);
  if (command == "is_enabled") return value(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  // GTK returns null for a window without a title, and a JSON string must not be built from a null
  // pointer.
  if (command == "title") return value(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (command == "theme") {
    // This must be a `gboolean`, which is an int: `g_object_get` writes through the pointer with
    // that width and would overrun a C++ `bool`.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return value(dark ? "dark" : "light");
  }
  if (command == "current_monitor") {
    GdkWindow* native = gtk_widget_get_window(widget);
    return value(native ? monitor_json(gdk_display_get_monitor_at_window(display, native)) : nlohmann::json());
  }
  if (command == "primary_monitor") return value(monitor_json(gdk_display_get_primary_monitor(display)));
  if (command == "available_monitors") {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return value(list);
  }
  if (command == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0;
    int y = 0;
    // Without a seat or a pointer device the coordinates stay at 0, 0 and the query still
    // succeeds.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return value(position_json(x, y, scale));
  }
  return std::nullopt;
}

}  // namespace

// Tries the queries first, then the controls. An empty optional means that neither knows the
// command; an error inside the optional means that the command is known but its arguments are
// unusable.
std::optional<shell::Answer> answer_window_command(GtkWindow* window, std::string_view command,
                                                   const nlohmann::json& args) {
  if (auto answer = query(window, command)) return answer;
  GtkWidget* widget = GTK_WIDGET(window);
  const GdkWindowState state = native_state(window);
  if (command == "show") {
    gtk_widget_show(widget);
  } else if (command == "hide") {
    gtk_widget_hide(widget);
  } else if (command == "set_focus") {
    gtk_window_present(window);
  } else if (command == "center") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* native = gtk_widget_get_window(widget);
    // A window not yet realised is on no monitor, so the primary one stands in. If there is none
    // either, the window is left where it is.
    GdkMonitor* monitor =
        native ? gdk_display_get_monitor_at_window(display, native) : gdk_display_get_primary_monitor(display);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      // The work area leaves out panels and docks, and its origin must be added because it need
      // not be 0, 0. With an area of 1920 by 1050 at 0, 30, an 800 by 600 window goes to 560, 255.
      gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    }
  } else if (command == "maximize") {
    gtk_window_maximize(window);
  } else if (command == "unmaximize") {
    gtk_window_unmaximize(window);
  } else if (command == "internal_toggle_maximize") {
    // A window of fixed size ignores the toggle, yet the command still succeeds.
    if (gtk_window_get_resizable(window)) {
      (state & GDK_WINDOW_STATE_MAXIMIZED) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    }
  } else if (command == "minimize") {
    gtk_window_iconify(window);
  } else if (command == "unminimize") {
    gtk_window_deiconify(window);
  } else if (command == "set_title") {
    const auto title = args.find("value");
    // The type is checked first because `get<std::string>` throws on any other JSON type.
    if (title == args.end() || !title->is_string()) {
      return std::unexpected(std::string("invalid args `value` for command `set_title`: expected a text"));
    }
    gtk_window_set_title(window, title->get<std::string>().c_str());
  } else if (command == "set_size") {
    // Logical pixels, as the page lays itself out.
    const auto width = number(args, "width");
    const auto height = number(args, "height");
    if (!width || !height || *width <= 0 || *height <= 0) {
      return std::unexpected(
          std::string("invalid args for command `set_size`: expected positive `width` and `height`"));
    }
    // Fractions are cut off, so 800.7 becomes 800. No scale is applied: a width of 800 set at
    // scale 2 is reported by `inner_size` as 1600.
    gtk_window_resize(window, static_cast<int>(*width), static_cast<int>(*height));
  } else if (command == "set_position") {
    const auto x = number(args, "x");
    const auto y = number(args, "y");
    // Zero and negative coordinates are allowed, unlike for a size, since a position may lie left
    // of or above the origin.
    if (!x || !y) {
      return std::unexpected(std::string("invalid args for command `set_position`: expected `x` and `y`"));
    }
    gtk_window_move(window, static_cast<int>(*x), static_cast<int>(*y));
  } else if (command == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0;
    int y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    // Hands the move to the window manager, as if button 1 had been pressed at the pointer's
    // position on the screen. The command carries no input event, so the current time takes the
    // place of an event's timestamp.
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  } else {
    return std::nullopt;
  }
  // Controls that succeed answer null. Many of them only send a request to the window manager, so
  // a query made straight afterwards may still see the old state.
  return value(nullptr);
}

}  // namespace vexorant::desktop
