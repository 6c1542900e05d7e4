// What every fuzz target shares: the input as text, its lines, and the checks that turn a
// broken promise of a reader into a crash libFuzzer reports.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace vexorant::fuzz {

// A broken property stops the run like a crash, with the input saved.
[[noreturn]] inline void broken() { __builtin_trap(); }

inline void require(bool holds) {
  if (!holds) broken();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The lines of a tool's output as the readers are given them: split at line feeds, the
// carriage return of a CR LF end kept (the readers must cope with it).
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) {
      if (begin < text.size()) lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Timed items (cues, segments, ranges) must have finite times with the start not after
// the end. Negative times are the file's own (a cue shifted before zero) and pass.
template <class Timed>
void require_sound_times(const std::vector<Timed>& items) {
  for (const Timed& item : items) {
    const bool sound = std::isfinite(item.start) && std::isfinite(item.end) && item.start <= item.end;
    if (!sound) {
      std::fprintf(stderr, "unsound times: start %.17g end %.17g\n", item.start, item.end);
      broken();
    }
  }
}

}  // namespace vexorant::fuzz
