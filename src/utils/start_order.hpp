// A stable sort of timed items by their start, safe for starts that do not compare (NaN).
// The library sorts need a strict weak order, which NaN breaks, so this is a plain merge
// sort that only ever asks "less than". Where a NaN start goes is the caller's choice: the
// speech side counts it as equal to every other start, which is how the joins of chunk
// transcripts and of silence candidates are defined; cue lists put such cues after all
// others, so that the passes walking them in order (a start raised to the previous end)
// meet only numbers until the end.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace vexorant::utils {

// Where items whose start is not a number end up.
enum class UnorderedStarts {
  count_as_equal,  // equal to every other start: only a strictly earlier start moves ahead of one
  go_last,         // after every number, in the order they came
};

template <class T>
void stable_sort_by_start(std::vector<T>& items, UnorderedStarts unordered = UnorderedStarts::count_as_equal) {
  std::size_t n = items.size();
  if (unordered == UnorderedStarts::go_last) {
    const auto numbers =
        std::stable_partition(items.begin(), items.end(), [](const T& item) { return !std::isnan(item.start); });
    n = static_cast<std::size_t>(numbers - items.begin());
  }
  if (n < 2) return;
  // Bottom-up over the first n items: runs of width 1, 2, 4, ... merged from `from` into
  // `to`, which then swap; a run past the last pair is carried over as it is.
  std::vector<T> buffer(n);
  T* from = items.data();
  T* to = buffer.data();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t left = 0; left < n; left += 2 * width) {
      const std::size_t mid = std::min(left + width, n);
      const std::size_t right = std::min(left + 2 * width, n);
      std::size_t i = left;
      std::size_t j = mid;
      std::size_t k = left;
      while (i < mid && j < right) {
        // The right item goes first only when it is strictly earlier.
        if (from[j].start < from[i].start) {
          to[k++] = std::move(from[j++]);
        } else {
          to[k++] = std::move(from[i++]);
        }
      }
      while (i < mid) to[k++] = std::move(from[i++]);
      while (j < right) to[k++] = std::move(from[j++]);
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::move(from, from + n, items.begin());
}

}  // namespace vexorant::utils
