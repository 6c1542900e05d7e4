// Reading a text-refinement reply: word-indexed lines with corrected text, cleaned of
// fences and trailing commas, salvaged when cut off, and turned into timed segments whose
// times come from the recognised words.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

struct ChunkReplySegments {
  std::vector<model::SubtitleSegment> segments;  // in reply order
  std::optional<std::size_t> last_word_end;      // of the last accepted line; none when none was
  bool operator==(const ChunkReplySegments&) const = default;
};

// `words` is the list the indices point into; `last_index` is the last word index the
// reply should have covered. Lines whose indices lie outside the list or are reversed are
// dropped silently; a reply that ends short of `last_index` is logged and still accepted.
// Errors: "Empty segments array", "Failed to parse and fix JSON: {}. Response: {}",
// "Failed to parse even after fix: {}. Original: {}" (the reply quoted by its first 500
// bytes).
std::expected<ChunkReplySegments, std::string> parse_refine_chunk_response(std::string_view reply,
                                                                           std::span<const model::WhisperWord> words,
                                                                           std::size_t last_index);

// The segments of word-indexed lines: each line kept when both indices lie in the list
// and are in order, its text trimmed, its times those of its first and last word.
ChunkReplySegments segments_from_word_indices(const std::vector<model::WordIndexedSegment>& lines,
                                              std::span<const model::WhisperWord> words);

}  // namespace vexorant::commands::subtitle_refine
