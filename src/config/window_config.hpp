// The record of the application's one window, as the shell creates it at start-up, and
// its JSON form under the shell's camelCase window keys.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace vexorant::config {

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  bool operator==(const Rgba&) const = default;
};

// A page address: a path inside the application's own files, or an external URL.
struct WindowUrl {
  enum class Kind { app, external };
  Kind kind = Kind::app;
  std::string value;
  bool operator==(const WindowUrl&) const = default;
};

enum class WindowTheme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { default_style, fluent_overlay };

// Lengths and positions in logical pixels; the members in the order of their keys.
struct WindowConfig {
  std::string label;
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // Keep the window inside the screen: on/off, or with a margin.
  std::optional<std::variant<bool, LogicalSize>> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<WindowTheme> theme;  // absent: follow the system
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  // Handed to the host in its JSON form.
  std::optional<nlohmann::ordered_json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;  // a window label
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // absent: the default for the kind of build
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;

  bool operator==(const WindowConfig&) const = default;
};

// The window labelled "main": created hidden at 1200 x 800, never smaller than 1024 x 768,
// placed by the system, titled with the product name, loading "index.html".
WindowConfig main_window_config();

// Every member under its camelCase key, in member order; an absent member is null.
nlohmann::ordered_json window_config_json(const WindowConfig& window);

}  // namespace vexorant::config
