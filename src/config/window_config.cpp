// The main window's values and the window record's JSON form.
#include "config/window_config.hpp"

#include "config/identity.hpp"

namespace vexorant::config {

// Supplies the values of the main window and turns a window record into an ordered JSON object.
// The record is filled by one designated initializer, whose names must follow the order in which
// the struct declares them. The writer stores plain members directly, passes enums through
// overloaded name functions and sends optional members through helpers that write null for an
// absent one. No state is shared, so each call yields a fresh value. A member added to the record
// reaches the JSON only once the writer gets a line for it.
WindowConfig main_window_config() {
  return WindowConfig{
      .label = "main",
      .create = true,
      .url = {.kind = WindowUrl::Kind::app, .value = "index.html"},
      .user_agent = std::nullopt,
      .drag_drop_enabled = true,
      .center = false,
      .x = std::nullopt,
      .y = std::nullopt,
      .width = 1200,
      .height = 800,
      .min_width = 1024,
      .min_height = 768,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .prevent_overflow = std::nullopt,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .title = std::string(kProductName),
      .fullscreen = false,
      .focus = true,
      .focusable = true,
      .transparent = false,
      .maximized = false,
      .visible = false,
      .decorations = true,
      .always_on_bottom = false,
      .always_on_top = false,
      .visible_on_all_workspaces = false,
      .content_protected = false,
      .skip_taskbar = false,
      .window_classname = std::nullopt,
      .theme = std::nullopt,
      .title_bar_style = TitleBarStyle::overlay,
      .traffic_light_position = LogicalPosition{.x = 5, .y = 13},
      .hidden_title = true,
      .accept_first_mouse = false,
      .tabbing_identifier = std::nullopt,
      .additional_browser_args = std::nullopt,
      .shadow = true,
      .window_effects = std::nullopt,
      .incognito = false,
      .parent = std::nullopt,
      .proxy_url = std::nullopt,
      .zoom_hotkeys_enabled = false,
      .browser_extensions_enabled = false,
      .use_https_scheme = false,
      .devtools = std::nullopt,
      .background_color = std::nullopt,
      .background_throttling = std::nullopt,
      .javascript_disabled = false,
      .allow_link_preview = true,
      .disable_input_accessory_view = false,
      .data_directory = std::nullopt,
      .data_store_identifier = std::nullopt,
      .scroll_bar_style = ScrollBarStyle::default_style,
  };
}

namespace {

// A two-way test: a third theme would come out as "dark" until it had a branch of its own.
std::string_view name_of(WindowTheme theme) { return theme == WindowTheme::light ? "light" : "dark"; }

// With no default label, a compiler can still warn of an enumerator that has no case. The last one
// leaves the switch for the final return, so each path yields a name; an unhandled value would be
// written as "overlay".
std::string_view name_of(TitleBarStyle style) {
  switch (style) {
    case TitleBarStyle::visible:
      return "visible";
    case TitleBarStyle::transparent:
      return "transparent";
    case TitleBarStyle::overlay:
      break;
  }
  return "overlay";
}

// Built like the title bar's switch; here an unhandled value would be written as "throttle".
std::string_view name_of(BackgroundThrottling throttling) {
  switch (throttling) {
    case BackgroundThrottling::disabled:
      return "disabled";
    case BackgroundThrottling::suspend:
      return "suspend";
    case BackgroundThrottling::throttle:
      break;
  }
  return "throttle";
}

// The enumerator cannot be called `default`, a C++ keyword, so its JSON name differs from its own.
std::string_view name_of(ScrollBarStyle style) {
  return style == ScrollBarStyle::default_style ? "default" : "fluentOverlay";
}

// Each inner pair starts with a string, which makes the library read the braces as an object and
// not as nested arrays.
nlohmann::ordered_json position_json(const LogicalPosition& position) { return {{"x", position.x}, {"y", position.y}}; }

nlohmann::ordered_json size_json(const LogicalSize& size) { return {{"width", size.width}, {"height", size.height}}; }

// An absent member is null; a present one goes through `write`.
template <class T, class Write>
nlohmann::ordered_json optional_json(const std::optional<T>& value, Write write) {
  // Both branches are made JSON values because the conditional operator needs one common type.
  // `write` runs only for a present value, so it needs no check for absence.
  return value ? nlohmann::ordered_json(write(*value)) : nlohmann::ordered_json(nullptr);
}

// For values that the library converts by itself, such as strings, numbers and booleans.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return optional_json(value, [](const T& present) { return present; });
}

// Overload resolution picks the name function from the enum's type, so an enum passed here needs a
// `name_of` of its own.
template <class Enum>
nlohmann::ordered_json optional_name(const std::optional<Enum>& value) {
  return optional_json(value, [](Enum present) { return name_of(present); });
}

}  // namespace

nlohmann::ordered_json window_config_json(const WindowConfig& w) {
  // The ordered JSON type keeps keys as inserted, so the order of the lines below is the order of
  // the output.
  nlohmann::ordered_json out;
  out["label"] = w.label;
  out["create"] = w.create;
  // Only the address text is written; the kind, app or external, gets no key and cannot be read
  // back directly.
  out["url"] = w.url.value;
  out["userAgent"] = optional_json(w.user_agent);
  out["dragDropEnabled"] = w.drag_drop_enabled;
  out["center"] = w.center;
  out["x"] = optional_json(w.x);
  out["y"] = optional_json(w.y);
  out["width"] = w.width;
  out["height"] = w.height;
  out["minWidth"] = optional_json(w.min_width);
  out["minHeight"] = optional_json(w.min_height);
  out["maxWidth"] = optional_json(w.max_width);
  out["maxHeight"] = optional_json(w.max_height);
  // Three forms can result: null when absent, a bare true or false, or an object for a margin,
  // where 20 by 10 gives {"width":20.0,"height":10.0}.
  out["preventOverflow"] = optional_json(w.prevent_overflow, [](const std::variant<bool, LogicalSize>& overflow) {
    return std::holds_alternative<bool>(overflow) ? nlohmann::ordered_json(std::get<bool>(overflow))
                                                  : size_json(std::get<LogicalSize>(overflow));
  });
  out["resizable"] = w.resizable;
  out["maximizable"] = w.maximizable;
  out["minimizable"] = w.minimizable;
  out["closable"] = w.closable;
  out["title"] = w.title;
  out["fullscreen"] = w.fullscreen;
  out["focus"] = w.focus;
  out["focusable"] = w.focusable;
  out["transparent"] = w.transparent;
  out["maximized"] = w.maximized;
  out["visible"] = w.visible;
  out["decorations"] = w.decorations;
  out["alwaysOnBottom"] = w.always_on_bottom;
  out["alwaysOnTop"] = w.always_on_top;
  out["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  out["contentProtected"] = w.content_protected;
  out["skipTaskbar"] = w.skip_taskbar;
  out["windowClassname"] = optional_json(w.window_classname);
  out["theme"] = optional_name(w.theme);
  out["titleBarStyle"] = name_of(w.title_bar_style);
  // The main window's position of 5 and 13 becomes {"x":5.0,"y":13.0}.
  out["trafficLightPosition"] = optional_json(w.traffic_light_position, position_json);
  out["hiddenTitle"] = w.hidden_title;
  out["acceptFirstMouse"] = w.accept_first_mouse;
  out["tabbingIdentifier"] = optional_json(w.tabbing_identifier);
  out["additionalBrowserArgs"] = optional_json(w.additional_browser_args);
  out["shadow"] = w.shadow;
  out["windowEffects"] = optional_json(w.window_effects);
  out["incognito"] = w.incognito;
  out["parent"] = optional_json(w.parent);
  out["proxyUrl"] = optional_json(w.proxy_url);
  out["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  out["browserExtensionsEnabled"] = w.browser_extensions_enabled;
  out["useHttpsScheme"] = w.use_https_scheme;
  out["devtools"] = optional_json(w.devtools);
  // The channels become four numbers from 0 to 255, alpha last: opaque white is [255,255,255,255].
  out["backgroundColor"] = optional_json(w.background_color, [](const Rgba& c) {
    return nlohmann::ordered_json::array({c.r, c.g, c.b, c.a});
  });
  out["backgroundThrottling"] = optional_name(w.background_throttling);
  out["javascriptDisabled"] = w.javascript_disabled;
  out["allowLinkPreview"] = w.allow_link_preview;
  out["disableInputAccessoryView"] = w.disable_input_accessory_view;
  // Converted to a plain string first, so the JSON holds the path's text as one value.
  out["dataDirectory"] = optional_json(w.data_directory, [](const std::filesystem::path& p) { return p.string(); });
  // The 16 bytes come out as an array of 16 numbers, not as text.
  out["dataStoreIdentifier"] = optional_json(w.data_store_identifier);
  out["scrollBarStyle"] = name_of(w.scroll_bar_style);
  return out;
}

}  // namespace vexorant::config
