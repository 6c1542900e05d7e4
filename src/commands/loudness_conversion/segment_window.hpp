// The segments of one pass between the decode and what consumes them (the measuring in
// the first pass, the encoder in the second). The decode hands out a segment only while
// the segments before it that are not yet consumed are fewer than the window's size, so
// that what waits anywhere between the two (decoded, resampled, held whole to be
// measured, or made for the encoder) is of a few segments, however long the recording.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

namespace vexorant::commands::loudness_conversion {

class SegmentWindow {
 public:
  explicit SegmentWindow(std::size_t segments) : released_(segments, false) {}
  SegmentWindow(const SegmentWindow&) = delete;
  SegmentWindow& operator=(const SegmentWindow&) = delete;

  // Sets how many segments may be out at once (at least one). The pass sets it once it
  // knows the recording's format, before it hands out any segment.
  void resize(std::size_t size);
  // Waits until `segment` may be handed out: every segment more than the window's size
  // before it is consumed. False when `stop` came first.
  bool admit(std::size_t segment, std::stop_token stop);
  // `segment` is consumed, and nothing of it is held any more. Segments may be consumed
  // in any order; the window moves on past those consumed from the first on.
  void release(std::size_t segment);

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<bool> released_;
  // Every segment before it is consumed.
  std::size_t first_out_ = 0;
  std::size_t size_ = 1;
};

}  // namespace vexorant::commands::loudness_conversion
