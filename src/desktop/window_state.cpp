// Window-state file.
#include "desktop/window_state.hpp"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vexorant::desktop {

namespace {

// Stores window geometry and flags as one JSON object keyed by window label, and reads it back.
// Loading is lenient: a field of the wrong type counts as absent, and an entry without a positive
// width and height is dropped while the others still load. Saving writes the full text to a
// temporary file, then renames it over the real one. The two directions share only the key names,
// so a key changed in one must change in the other.
template <class T>
std::optional<T> member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) {
    return std::nullopt;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (found->is_boolean()) return found->get<bool>();
  } else {
    if (found->is_number_integer()) {
      const auto value = found->get<long long>();
      // The range check keeps the narrowing to int exact: 100000 passes, while 100001 counts as
      // absent.
      if (value >= -100000 && value <= 100000) return static_cast<int>(value);
    }
  }
  return std::nullopt;
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates states;
  std::ifstream in(file);
  if (!in) {
    return states;
  }
  // With exceptions off, broken or empty text gives a discarded value, which is no object, so the
  // next check catches it too.
  const nlohmann::json root = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) {
    return states;
  }
  for (const auto& [label, entry] : root.items()) {
    if (!entry.is_object()) continue;
    const auto width = member<int>(entry, "width");
    const auto height = member<int>(entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    WindowState state{.width = *width, .height = *height, .x = member<int>(entry, "x"), .y = member<int>(entry, "y")};
    state.maximized = member<bool>(entry, "maximized").value_or(false);
    state.visible = member<bool>(entry, "visible").value_or(true);
    state.decorated = member<bool>(entry, "decorated").value_or(true);
    state.fullscreen = member<bool>(entry, "fullscreen").value_or(false);
    states.emplace(label, state);
  }
  return states;
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, state] : states) {
    nlohmann::ordered_json entry{{"width", state.width}, {"height", state.height}};
    if (state.x) entry["x"] = *state.x;
    if (state.y) entry["y"] = *state.y;
    entry["maximized"] = state.maximized;
    entry["visible"] = state.visible;
    entry["decorated"] = state.decorated;
    entry["fullscreen"] = state.fullscreen;
    root[label] = std::move(entry);
  }
  std::error_code error;
  // A failure here needs no check: without the folder the temporary cannot be opened, and the
  // flush below reports that.
  std::filesystem::create_directories(file.parent_path(), error);
  const auto temporary = std::filesystem::path(file).concat(".tmp");
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << root.dump(2) << '\n';
    // Flushing brings out write errors such as a full disk while the old file is still untouched.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, file, error);
  return !error;
}

}  // namespace vexorant::desktop
