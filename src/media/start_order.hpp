// A stable sort of timed items by their start, safe for starts that do not compare (NaN):
// such a start counts as equal to every other. The library sorts need a strict weak
// order, which NaN breaks, so this is a plain merge sort that only ever asks "less than".
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vexorant::media {

template <class T>
void stable_sort_by_start(std::vector<T>& items) {
  if (items.size() < 2) return;
  std::vector<T> buffer(items.size());
  // Bottom-up: runs of width 1, 2, 4, ... merged from `from` into `to`, then swapped.
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  const std::size_t n = items.size();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t left = 0; left < n; left += 2 * width) {
      const std::size_t mid = std::min(left + width, n);
      const std::size_t right = std::min(left + 2 * width, n);
      std::size_t i = left;
      std::size_t j = mid;
      std::size_t k = left;
      while (i < mid && j < right) {
        // The right item goes first only when it is strictly earlier.
        if ((*from)[j].start < (*from)[i].start) {
          (*to)[k++] = std::move((*from)[j++]);
        } else {
          (*to)[k++] = std::move((*from)[i++]);
        }
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < right) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

}  // namespace vexorant::media
