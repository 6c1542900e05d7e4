// Where a long recording may be cut: its silences and, when too few of them lie near the
// ideal cut points, its energy dips as well.
#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "commands/transcription_core/silence_detection.hpp"
#include "commands/transcription_core/transcription_config.hpp"

namespace vexorant::commands::transcription_core {

// The distance from an ideal cut point within which a candidate counts.
inline constexpr double coverage_window_secs = 30.0;
// At or above this coverage the silences alone are used.
inline constexpr double coverage_threshold = 0.5;

// Never fails: a step that cannot run is logged as a warning and costs candidates. A stop
// request kills the ffmpeg runs (the caller looks for the cancel afterwards).
// Enough silences come back as reported; otherwise silences and dips come back sorted by
// start and merged.
std::vector<SilenceRange> detect_chunk_boundaries(std::string_view path, double duration,
                                                  const TranscriptionConfig& config, std::stop_token stop = {});

// The share, 0 to 1, of two hits per ideal cut point (every `chunk` seconds): one for a
// candidate centred within `window` of it, one for a candidate centred in the `overlap` +
// `window` seconds just before it.
double silence_coverage(const std::vector<SilenceRange>& ranges, double duration, double chunk, double overlap,
                        double window);

// Sorted by start (stable; starts that do not compare count as equal) and joined where a
// range starts no more than 0.5 s after the previous one ends.
std::vector<SilenceRange> merge_boundary_candidates(std::vector<SilenceRange> ranges);

}  // namespace vexorant::commands::transcription_core
