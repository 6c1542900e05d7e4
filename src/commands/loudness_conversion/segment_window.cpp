/*
 * Callers of admit sleep until resize or release, changing the bounds under the shared mutex, lets
 * their segment in.
 */
#include "commands/loudness_conversion/segment_window.hpp"

#include <algorithm>

namespace vexorant::commands::loudness_conversion {

void SegmentWindow::resize(std::size_t size) {
  {
    std::scoped_lock lock(mutex_);
    size_ = std::max<std::size_t>(size, 1);
  }
  changed_.notify_all();
}

bool SegmentWindow::admit(std::size_t segment, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // With first_out_ 3 and size_ 4, segment 6 passes and 7 waits for 3's release.
  return changed_.wait(lock, stop, [&] { return segment < first_out_ + size_; });
}

void SegmentWindow::release(std::size_t segment) {
  {
    std::scoped_lock lock(mutex_);
    if (segment >= released_.size()) return;
    // Releasing 4 before 3 only marks it; releasing 3 then moves first_out_ to 5.
    released_[segment] = true;
    while (first_out_ < released_.size() && released_[first_out_]) ++first_out_;
  }
  changed_.notify_all();
}

}  // namespace vexorant::commands::loudness_conversion
