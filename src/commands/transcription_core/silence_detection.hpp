// Silences of an audio file as ffmpeg's silencedetect filter reports them.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/transcription_core/transcription_config.hpp"

namespace vexorant::commands::transcription_core {

// A silence or an energy dip, in seconds on the timeline of the analysed file.
struct SilenceRange {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const SilenceRange&) const = default;
};

// The middle of a range: where a cut placed in it is furthest from speech.
inline double midpoint(const SilenceRange& range) { return (range.start + range.end) / 2.0; }

// Runs silencedetect with the config's noise floor and shortest silence. Fails only when
// ffmpeg is missing or cannot be run; its exit status is not looked at.
// A stop request kills ffmpeg (what it reported so far comes back).
std::expected<std::vector<SilenceRange>, std::string> detect_silence_ranges(std::string_view path,
                                                                            const TranscriptionConfig& config,
                                                                            std::stop_token stop = {});

// The ranges in the filter's standard error, in the order reported: a "silence_start:"
// value waits for the next "silence_end:" value; a later start replaces a waiting one,
// an end without a start and a start without an end are dropped.
std::vector<SilenceRange> parse_silence_ranges(const std::vector<std::string_view>& lines);

}  // namespace vexorant::commands::transcription_core
