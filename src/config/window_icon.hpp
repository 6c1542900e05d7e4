// The icon that the shell gives every window without one of its own: 16 x 16 RGBA pixels,
// rows top to bottom, held as constant data in the program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace vexorant::config {

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // 4 bytes per pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const WindowIcon& other) const {
    return width == other.width && height == other.height && std::ranges::equal(rgba, other.rgba);
  }
};

// Refers to the program's constant pixels; nothing is copied.
WindowIcon default_window_icon();

}  // namespace vexorant::config
