// The application's capabilities: which permissions of the map of manifests the page in
// the main window receives, and the event names attached to listening and emitting.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexorant::config {

// One permission that a capability names, with the scope values attached to it.
struct CapabilityPermission {
  // "<manifest>:<identifier>" (a permission or a set, "core:window:default"), or a bare
  // identifier of a permission of the application's own manifest.
  std::string reference;
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// A capability grants its permissions to the pages in the named windows and web views
// loaded from the application's own origin.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<CapabilityPermission> permissions;
};

// The events that the back end tells the page about and that the page may also emit.
inline constexpr std::array<std::string_view, 7> kAppEvents = {
    "ai-subtitles:group-created",     "ai-subtitles:group-deleted",  "ai-subtitles:subtask-updated",
    "ai-subtitles:subtask-completed", "ai-subtitles:subtask-failed", "ai-subtask:progress",
    "ai-subtask:check-next",
};

// The names the shell gives its window events for files dragged over and dropped onto
// the window: entering, moving over, dropping, leaving.
inline constexpr std::array<std::string_view, 4> kDragEvents = {
    "shell:drag-enter",
    "shell:drag-over",
    "shell:drag-drop",
    "shell:drag-leave",
};

// The capabilities in force, in their order: "default", then "main-capability".
std::vector<Capability> application_capabilities();

// Their names, as the security section lists them.
std::vector<std::string> capability_names(const std::vector<Capability>& capabilities);

}  // namespace vexorant::config
