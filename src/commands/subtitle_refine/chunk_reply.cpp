// Cleaning, parsing, salvage and index-to-time conversion of text-refinement replies.
#include "commands/subtitle_refine/chunk_reply.hpp"

#include <fmt/core.h>

#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/reply_cleanup.hpp"
#include "json/io.hpp"
#include "logger/log.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_refine {

using model::SubtitleSegment;
using model::WordIndexedSegment;

ChunkReplySegments segments_from_word_indices(const std::vector<WordIndexedSegment>& lines,
                                              std::span<const model::WhisperWord> words) {
  ChunkReplySegments out;
  for (const WordIndexedSegment& line : lines) {
    if (line.word_start >= words.size() || line.word_end >= words.size() || line.word_start > line.word_end) {
      continue;
    }
    out.segments.push_back(SubtitleSegment{.start = words[line.word_start].start,
                                           .end = words[line.word_end].end,
                                           .text = std::string(utils::trim_white_space(line.text))});
    out.last_word_end = line.word_end;
  }
  return out;
}

std::expected<ChunkReplySegments, std::string> parse_refine_chunk_response(std::string_view reply,
                                                                           std::span<const model::WhisperWord> words,
                                                                           std::size_t last_index) {
  const std::string cleaned = fix_trailing_commas(strip_code_fences(reply));
  auto lines = json::read_text<std::vector<WordIndexedSegment>>(cleaned);
  if (!lines) {
    logger::warn(log_target, "JSON parse error: {}, attempting fix...", lines.error());
    const auto salvaged = extract_json_array(cleaned);
    if (!salvaged) {
      logger::error(log_target, "JSON fix not possible, no valid JSON structure found");
      return std::unexpected(
          fmt::format("Failed to parse and fix JSON: {}. Response: {}", lines.error(), reply_excerpt(cleaned)));
    }
    auto fixed = json::read_text<std::vector<WordIndexedSegment>>(*salvaged);
    if (!fixed) {
      logger::error(log_target, "JSON fix failed: {}", fixed.error());
      return std::unexpected(
          fmt::format("Failed to parse even after fix: {}. Original: {}", fixed.error(), reply_excerpt(cleaned)));
    }
    logger::debug(log_target, "[Sub:Refine] JSON fix succeeded, continuing with {} segments", fixed->size());
    lines = std::move(fixed);
  }
  if (lines->empty()) return std::unexpected(std::string("Empty segments array"));

  ChunkReplySegments out = segments_from_word_indices(*lines, words);
  if (out.last_word_end && *out.last_word_end < last_index) {
    logger::warn(log_target, "Chunk truncated: expected word_end={}, actual={}", last_index, *out.last_word_end);
  }
  return out;
}

}  // namespace vexorant::commands::subtitle_refine
