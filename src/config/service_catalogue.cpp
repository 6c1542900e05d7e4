// The shell services' permission manifests: each service's commands, each with its
// "allow-" and "deny-" permission, and its default set in the service's own order.
#include "config/service_catalogue.hpp"

#include <array>
#include <vector>

namespace vexorant::config {

namespace {

// Holds the shell services' commands as a table and turns each row into a manifest. For each row,
// add_service_manifests spells the default commands as "allow-" identifiers, lets
// command_pair_manifest build the permission pairs, and stores the result under the row's name.
// The opener row alone gets one more permission, which carries scope values instead of commands.
// Default commands are not checked against the row's command list, so a name found only among the
// defaults would become a set member with no permission behind it.
struct ServiceEntry {
  // Becomes the key in the manifest map and the part of a reference before the identifier: the row
  // "core:window" holds the permission that "core:window:allow-close" names.
  std::string_view manifest;
  // Command names with their underscores, as the permissions store them. Their order does not
  // affect the manifest, because permissions sit in a map sorted by identifier.
  std::vector<std::string_view> commands;
  // The commands whose "allow-" permissions form the default set, in stored order.
  std::vector<std::string_view> default_commands;
};

// Builds a new table on each call. In a row, the first list decides which permissions exist and
// the second which of them the default set grants. A command in the first list only must be named
// by a capability to be granted: "shell:default" covers open but not execute, kill, spawn or
// stdin_write, and "sql:default" leaves out execute. Moving a name into the second list therefore
// widens what each capability using that default set grants.
std::vector<ServiceEntry> service_entries() {
  return {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        kShellVersionCommand, "version"},
       {"version", "name", kShellVersionCommand, "identifier", "bundle_type", "register_listener", "remove_listener"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"core:resources", {"close"}, {"close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window",
       {"available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"get_all_windows",    "scale_factor",
        "inner_position",     "outer_position",
        "inner_size",         "outer_size",
        "is_fullscreen",      "is_minimized",
        "is_maximized",       "is_focused",
        "is_decorated",       "is_resizable",
        "is_maximizable",     "is_minimizable",
        "is_closable",        "is_visible",
        "is_enabled",         "title",
        "current_monitor",    "primary_monitor",
        "monitor_from_point", "available_monitors",
        "cursor_position",    "theme",
        "is_always_on_top",   "internal_toggle_maximize"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}, {"ask", "confirm", "message", "save", "open"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}},
      {"os",
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
       {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"process", {"exit", "restart"}, {"exit", "restart"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
      {"sql", {"close", "execute", "load", "select"}, {"close", "load", "select"}},
      {kSecureStorageManifestName,
       {"create_client", "destroy", "execute_procedure", "get_store_record", "initialize", "load_client",
        "remove_secret", "remove_store_record", "save", "save_secret", "save_store_record"},
       {"create_client", "execute_procedure", "get_store_record", "initialize", "load_client", "save", "save_secret",
        "save_store_record"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"check", "download", "install", "download_and_install"}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"filename", "restore_state", "save_window_state"}},
  };
}

// The opener's URL scope: which links its URL command may open when this permission is
// granted.
constexpr std::string_view kOpenerUrlPermission = "allow-default-urls";
// Each pattern becomes one scope value of the form {"url": "mailto:*"}. Other schemes, such as
// file, have no entry here.
constexpr std::array<std::string_view, 4> kOpenerDefaultUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

// Adds a permission that lists no commands, only URL patterns, so it allows no command by itself;
// the command comes from "allow-open-url" in the same default set. The manifest must already have
// a default set, since the optional is dereferenced without a check. command_pair_manifest fills
// it in each time, so its result meets this condition.
void add_opener_url_scope(Manifest& opener) {
  std::vector<nlohmann::json> urls;
  for (std::string_view url : kOpenerDefaultUrls) {
    urls.push_back(nlohmann::json{{"url", url}});
  }
  opener.permissions.emplace(std::string(kOpenerUrlPermission),
                             Permission{.identifier = std::string(kOpenerUrlPermission), .allowed_scope = urls});
  // Makes the patterns part of "opener:default"; without this member the default set would grant
  // the command without them. Being appended, it comes last, after "allow-open-url" and
  // "allow-reveal-item-in-dir".
  opener.default_set->members.emplace_back(kOpenerUrlPermission);
}

}  // namespace

// Adds to the map it is given and leaves entries under other names untouched. The order of the
// rows does not show in the result, as the map sorts by name.
void add_service_manifests(ManifestMap& manifests) {
  for (const ServiceEntry& entry : service_entries()) {
    // For the row "process" this gives four permissions, allow-exit, deny-exit, allow-restart and
    // deny-restart, and a default set of allow-exit and allow-restart. The temporary identifier
    // list lives until the end of the statement and its strings are copied into the manifest, so
    // the span passed here does not outlast it.
    Manifest manifest = command_pair_manifest(entry.commands, allow_identifiers(entry.default_commands));
    // Has to happen before the manifest is moved into the map below.
    if (entry.manifest == "opener") {
      add_opener_url_scope(manifest);
    }
    // Replaces a manifest already stored under this name, so a second run on the same map leaves
    // the same contents; a plain emplace would keep the older entry.
    manifests.insert_or_assign(std::string(entry.manifest), std::move(manifest));
  }
}

}  // namespace vexorant::config
