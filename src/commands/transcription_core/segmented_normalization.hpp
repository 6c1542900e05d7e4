// The loudness-normalised conversion of a long recording on all cores. The loudness
// filter runs at 192 kHz on one thread, so one pass over an hour of audio takes close to
// a minute. The recording is cut into pieces on whole 100 ms blocks; each piece is
// normalised by its own ffmpeg run that first hears enough of the recording before it
// (its pre-roll) for the filter to be in the state the single pass would be in at that
// point, and the pieces are joined sample for sample and encoded once. How much history
// a piece needs, and where its pre-roll may start, is read from a loudness analysis of
// the recording, many times faster than the filter, made stretch by stretch a few at a
// time. The same analysis tells, piece by piece, whether the filter reads the mean of a
// stereo stream's channels as it reads the stream; that piece then normalises the mean,
// which costs half the work. Whatever cannot be shown to come out as the one pass would
// is made by the one pass. Only a few pieces are made ahead of the encoder, which takes
// each as soon as it and those before it are made, so the temporary space stays bounded.
//
// First, though, the filter's gain is followed by its model, which needs only the
// loudness of every 100 ms of the filter's input, measured on all cores. Where it can be
// followed (a recording made in one round of pieces, no peak lifted into the limiter),
// no piece runs the filter: each is the filter's input times the modelled gain,
// converted as the one pass converts the filter's output, and the result is the one
// pass's sound sample for sample. Only where it cannot are the pieces above made.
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
  // The recording's sound starts at the very start of its timeline: a stretch far into it
  // can then be read without resampling all that comes before it.
  bool audio_starts_at_zero = false;
};

// Writes the output, in pieces or in the one pass: true when it was written in pieces.
// The one pass is made when the recording is too short to cut, or no cut of it could be
// shown to come out as the one pass would (or be faster than it); it starts at once and
// runs while the recording is analysed, and is taken whenever it ends first. Fails with
// "FFmpeg loudnorm failed: <why>" when a run cannot be started, "Audio normalization
// failed" when one fails, or "Cancelled" on a stop request. The pieces are removed
// whatever happens; the output is the caller's.
std::expected<bool, std::string> normalize_in_segments(const SegmentedNormalization& job, std::stop_token stop);

}  // namespace vexorant::commands::transcription_core
