// The window-state service: what each window looked like when it closed, kept in
// ".window-state.json" in the application data folder and put back on the next start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vexorant::desktop {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// Size and position in logical pixels; the size is the one the window has when it is
// neither maximised nor full screen.
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// The saved states by window label; a missing or unreadable file, or an entry with an
// unusable size, gives no state for that window rather than a failure.
WindowStates load_window_states(const std::filesystem::path& file);

// Writes the file whole through a temporary beside it, so a crash never leaves half a file.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace vexorant::desktop
