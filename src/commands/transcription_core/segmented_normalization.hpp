// The loudness-normalised conversion of a long recording on all cores. The loudness
// filter runs at 192 kHz on one thread, so one pass over an hour of audio takes close to
// a minute. The recording is cut into pieces on whole 100 ms blocks; each piece is
// normalised by its own ffmpeg run that first hears enough of the recording before it
// (its pre-roll) for the filter to reach the gain the single pass would have at that
// point, and the pieces are joined sample for sample and encoded once. How much history
// a piece needs is read from a loudness analysis of the recording, many times faster than
// the filter, made for every piece's stretch at once. The same analysis tells whether the
// filter reads the mean of a stereo stream's channels as it reads the stream; the pieces
// then normalise that mean, which costs half the work. The pieces start once every
// stretch is measured, and the encoder takes each piece as soon as it and those before it
// are made.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/transcription_core/loudness_segments.hpp"

namespace vexorant::commands::transcription_core {

// The filter chain of the conversion, with the loudness target in its shortest text.
std::string loudness_filter_chain(std::string_view target);

struct SegmentedNormalization {
  std::filesystem::path input;
  // Reserved by the caller; the MP3 is written over it.
  std::filesystem::path output;
  std::filesystem::path temp_dir;
  std::string run_id;
  std::string target;  // loudness target, shortest text
  double duration_secs = 0.0;
  LoudnessSegmentLimits limits;
};

// Fails with "FFmpeg loudnorm failed: <why>" when a run cannot be started, "Audio
// normalization failed" when one fails, or "Cancelled" on a stop request. The pieces are
// removed whatever happens; the output is the caller's.
std::expected<void, std::string> normalize_in_segments(const SegmentedNormalization& job, std::stop_token stop);

}  // namespace vexorant::commands::transcription_core
