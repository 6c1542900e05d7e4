// The two capabilities of the main window. The event lists ride along with listening and
// emitting as scope values; the event service reads neither, so they narrow nothing.
#include "config/capabilities.hpp"

#include <span>

#include "config/app_manifest.hpp"

namespace vexorant::config {

namespace {

// Builds the two capability records that access_authority resolves against the manifests. Each is
// plain data: a window label and a list of permission references, two of which carry scope values.
// Nothing here checks that a reference exists; a misspelt one makes access_authority fail, and
// command_access_list then hands back an empty list, so one wrong name costs the page all its
// grants.
constexpr std::string_view kMainWindow = "main";

// Flattens the groups, in argument order, into one JSON object per event. Listening passes both
// groups and gets 7 + 4 = 11 values; emitting passes the application events alone and gets 7.
std::vector<nlohmann::json> event_scope(std::initializer_list<std::span<const std::string_view>> groups) {
  std::vector<nlohmann::json> values;
  for (auto group : groups) {
    for (std::string_view event : group) {
      // The doubled braces matter: a pair led by a string becomes a key and its value, giving
      // {"event": "ai-subtask:progress"}.
      values.push_back(nlohmann::json{{"event", event}});
    }
  }
  return values;
}

CapabilityPermission named(std::string reference) {
  return {.reference = std::move(reference), .allow = {}, .deny = {}};
}

// Window queries and controls beyond the window service's default set: the page draws its
// own title bar and moves, sizes and retitles the window through these.
constexpr std::string_view kWindowPermissions[] = {
    "core:window:allow-scale-factor",   "core:window:allow-inner-position", "core:window:allow-outer-position",
    "core:window:allow-inner-size",     "core:window:allow-outer-size",     "core:window:allow-is-minimized",
    "core:window:allow-is-maximized",   "core:window:allow-is-focused",     "core:window:allow-is-visible",
    "core:window:allow-center",         "core:window:allow-close",          "core:window:allow-hide",
    "core:window:allow-show",           "core:window:allow-maximize",       "core:window:allow-minimize",
    "core:window:allow-unmaximize",     "core:window:allow-unminimize",     "core:window:allow-set-focus",
    "core:window:allow-set-position",   "core:window:allow-set-size",       "core:window:allow-set-title",
    "core:window:allow-start-dragging",
};

}  // namespace

std::vector<Capability> application_capabilities() {
  Capability shell_defaults{
      .identifier = "default", .windows = {std::string(kMainWindow)}, .webviews = {}, .permissions = {}};
  shell_defaults.permissions = {
      {.reference = "core:event:allow-listen", .allow = event_scope({kAppEvents, kDragEvents}), .deny = {}},
      {.reference = "core:event:allow-emit", .allow = event_scope({kAppEvents}), .deny = {}},
      named("core:default"),
      named("dialog:default"),
      named("os:default"),
      named("process:default"),
  };

  Capability main_window{
      .identifier = "main-capability", .windows = {std::string(kMainWindow)}, .webviews = {}, .permissions = {}};
  for (std::string_view reference :
       {"core:default", "core:event:default", "core:webview:default", "core:window:default"}) {
    main_window.permissions.push_back(named(std::string(reference)));
  }
  // Some of these, such as allow-scale-factor, are also members of core:window:default. Others,
  // such as allow-close and allow-start-dragging, are absent from that set and need their own
  // entry here.
  for (std::string_view reference : kWindowPermissions) {
    main_window.permissions.push_back(named(std::string(reference)));
  }
  main_window.permissions.push_back(named(std::string(kMainWindowPermission)));
  main_window.permissions.push_back(named(std::string(kFrontendLogPermission)));

  return {std::move(shell_defaults), std::move(main_window)};
}

// Keeps the order of its input and does not remove duplicates.
std::vector<std::string> capability_names(const std::vector<Capability>& capabilities) {
  std::vector<std::string> names;
  for (const Capability& capability : capabilities) {
    names.push_back(capability.identifier);
  }
  return names;
}

}  // namespace vexorant::config
