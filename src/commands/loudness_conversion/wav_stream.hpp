// ffmpeg's float WAV streams, both ways: one read as it arrives (the header once, then
// whole frames of samples), and the header of one this process writes for ffmpeg. Every
// stream between the conversion and its ffmpeg runs is one, since its header carries the
// speaker mask that the one pass mixes to mono by.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vexorant::commands::loudness_conversion {

class WavStream {
 public:
  // Whole frames of interleaved samples, and the index of the first of them in the stream.
  using Frames = std::function<void(std::span<const float> interleaved, std::int64_t first_frame)>;
  // The same frames as bytes, wherever they lie (for a reader that only passes them on).
  using FrameBytes = std::function<void(std::string_view whole_frames, std::int64_t first_frame)>;
  explicit WavStream(Frames frames) : frames_(std::move(frames)) {}
  explicit WavStream(FrameBytes bytes) : bytes_(std::move(bytes)) {}

  void feed(std::string_view bytes);

  int channels() const { return channels_; }
  std::uint32_t channel_mask() const { return channel_mask_; }
  int rate() const { return rate_; }
  std::int64_t frames() const { return read_; }
  // The header was not of a 32-bit float stream whose speakers are known; nothing more
  // is read.
  bool failed() const { return failed_; }

 private:
  bool read_header();
  bool fail();
  // Hands on whole frames (on a float's alignment, unless they are wanted as bytes).
  void hand_on(std::string_view aligned);

  Frames frames_;
  FrameBytes bytes_;
  std::string pending_;
  std::string samples_;
  int channels_ = 0;
  std::uint32_t channel_mask_ = 0;
  int rate_ = 0;
  std::int64_t read_ = 0;
  bool failed_ = false;
};

// The header of a WAV stream of float samples (`bits` 32 or 64) with the stream's own
// speaker mask, and `data_bytes` of samples after it: 0 for a stream of unknown length,
// which tells ffmpeg to read to the end.
std::string float_wav_header(int channels, std::uint32_t channel_mask, int rate, int bits,
                             std::uint32_t data_bytes = 0);

}  // namespace vexorant::commands::loudness_conversion
