// The default window icon, drawn at compile time: a rounded blue tile with a play mark
// above two subtitle lines, on a transparent background.
#include "config/window_icon.hpp"

#include <array>

namespace vexorant::config {

namespace {

constexpr std::uint32_t kSide = 16;

struct Pixel {
  std::uint8_t r, g, b, a;
};

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kTile{0x2F, 0x5B, 0xD8, 0xFF};
constexpr Pixel kMark{0xFF, 0xFF, 0xFF, 0xFF};

// Inside the tile: a square with corners rounded to a radius of 3.5 pixels, tested at the
// pixel's centre.
constexpr bool in_tile(std::uint32_t x, std::uint32_t y) {
  constexpr double radius = 3.5;
  const double cx = x + 0.5;
  const double cy = y + 0.5;
  const double nearest_x = cx < radius ? radius : (cx > kSide - radius ? kSide - radius : cx);
  const double nearest_y = cy < radius ? radius : (cy > kSide - radius ? kSide - radius : cy);
  const double dx = cx - nearest_x;
  const double dy = cy - nearest_y;
  return dx * dx + dy * dy <= radius * radius;
}

constexpr bool in_mark(std::uint32_t x, std::uint32_t y) {
  // A play triangle pointing right, rows 3 to 7.
  if (y >= 3 && y <= 7) {
    const std::uint32_t reach = 2 - (y > 5 ? y - 5 : 5 - y);
    return x >= 6 && x <= 6 + reach;
  }
  // Two subtitle lines, the second shorter.
  if (y == 10) return x >= 3 && x <= 12;
  if (y == 12) return x >= 5 && x <= 10;
  return false;
}

constexpr std::array<std::uint8_t, kSide * kSide * 4> draw() {
  std::array<std::uint8_t, kSide * kSide * 4> pixels{};
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const Pixel p = !in_tile(x, y) ? kClear : (in_mark(x, y) ? kMark : kTile);
      const std::size_t at = (y * kSide + x) * 4;
      pixels[at] = p.r;
      pixels[at + 1] = p.g;
      pixels[at + 2] = p.b;
      pixels[at + 3] = p.a;
    }
  }
  return pixels;
}

constexpr auto kPixels = draw();

}  // namespace

WindowIcon default_window_icon() { return {.rgba = kPixels, .width = kSide, .height = kSide}; }

}  // namespace vexorant::config
