// Reading an audio-refinement reply: timed segments of the model's own, repaired when
// the JSON is broken or cut off, split when too long, and checked against the segments
// that were sent. A poor answer never costs the chunk its subtitles: an empty one gives
// back the segments sent, one that fails the checks gives them back split.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// Where the chunk's audio lies on the media's timeline, seconds.
struct ChunkSpan {
  double start = 0.0;
  double end = 0.0;
};

// How far a replied time may lie outside the chunk and still be taken (pulled onto its
// edge); a time further out means the model lost the timeline, and the reply is refused.
inline constexpr double chunk_span_tolerance = 1.0;

// With a `span`, the reply's times are checked against it first: a time outside the span
// by more than the tolerance fails validation (the input comes back split), a time
// within it is pulled onto the span's edge, and a segment that then has no length fails
// the timestamp test. Fails only when nothing can be read: "Failed to parse even after
// repair: {}. Original error: {}. Response: {}", "Failed to parse refinement response: {}.
// Response: {}" (the reply quoted by its first 500 bytes), or "Missing or invalid
// '<field>' field" for the first item without a numeric start or end or a text.
std::expected<std::vector<model::SubtitleSegment>, std::string> parse_multimodal_refine_response(
    std::string_view reply, const std::vector<model::SubtitleSegment>& input,
    std::optional<ChunkSpan> span = std::nullopt);

// How much of the input's text reappears in the output, from 0 to 1: the characters
// other than white space, lower-cased, counted on both sides, the smaller count of each
// input character summed and divided by the input's count (1 when the input has none).
double content_recall(const std::vector<model::SubtitleSegment>& input,
                      const std::vector<model::SubtitleSegment>& output);

}  // namespace vexorant::commands::subtitle_refine
