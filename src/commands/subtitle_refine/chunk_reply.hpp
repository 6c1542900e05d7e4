// Reading a text-refinement reply: the text taken from a streamed answer, word-indexed
// lines with corrected text, cleaned of fences and trailing commas, salvaged when cut
// off, and turned into timed segments whose
// times come from the recognised words. Whatever the reply holds, the segments show every
// recognised word of the range once, in order: a reply cut off at the output limit, one
// that skips indices or one whose lines overlap would otherwise lose words or show them
// twice.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/streaming_gemini/read_stream.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// The first and the last word index (inclusive) that a reply is to cover.
struct WordRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

struct ChunkReplySegments {
  std::vector<model::SubtitleSegment> segments;  // in word order, every word of the range once
  std::optional<std::size_t> last_word_end;      // of the last accepted line; none when none was
  std::size_t accepted = 0;                      // reply lines among the segments; the rest are unrefined
  bool operator==(const ChunkReplySegments&) const = default;
};

// The text to parse from a streamed answer: after MAX_TOKENS the array salvaged from it,
// else the answer when it is one JSON value, else a salvaged array, else the answer as it
// is (with a warning when `warn_as_is`). The answer is salvaged at most once.
std::string choose_streamed_reply_text(const streaming_gemini::GeminiStreamReply& reply, bool warn_as_is);

// `words` is the list the indices point into. Errors: "Empty segments array", "Failed to
// parse and fix JSON: {}. Response: {}", "Failed to parse even after fix: {}. Original:
// {}" (the reply quoted by its first 500 bytes). A reply that ends short of the range is
// logged; its missing words come back unrefined.
std::expected<ChunkReplySegments, std::string> parse_refine_chunk_response(std::string_view reply,
                                                                           std::span<const model::WhisperWord> words,
                                                                           WordRange range);

// The segments of word-indexed lines over `range`, walked in reply order. A line is taken
// when its indices lie in the range, are in order and start after the words already
// shown; its text is trimmed, its times are those of its first and last word. Any other
// line (outside the range or the list, reversed, or going back over shown words) is
// dropped. The words that no taken line covers become unrefined lines in their place.
ChunkReplySegments segments_from_word_indices(const std::vector<model::WordIndexedSegment>& lines,
                                              std::span<const model::WhisperWord> words, WordRange range);

}  // namespace vexorant::commands::subtitle_refine
