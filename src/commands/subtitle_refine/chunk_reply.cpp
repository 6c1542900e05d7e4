// The streamed answer's text, cleaning, parsing, salvage and index-to-time conversion of
// text-refinement replies.
#include "commands/subtitle_refine/chunk_reply.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <iterator>

#include "commands/model_reply/reply_cleanup.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/unrefined_lines.hpp"
#include "json/io.hpp"
#include "logger/log.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_refine {

using model::SubtitleSegment;
using model::WordIndexedSegment;

// Turns a model's answer into timed segments: one step picks the text out of the streamed answer,
// the next cleans and parses it with a single salvage try, and the last replaces word indices by
// times. The model supplies just texts and index pairs; times are taken from the recognised words.
// Unreadable JSON or an empty array is an error for the caller to judge, while a line with
// unusable indices is dropped and its words are filled in unrefined.
ChunkReplySegments segments_from_word_indices(const std::vector<WordIndexedSegment>& lines,
                                              std::span<const model::WhisperWord> words, WordRange range) {
  ChunkReplySegments out;
  if (words.empty()) return out;
  // Brings the range inside the list before any index is used. The test for an empty list has to
  // precede it, or size() - 1 would wrap round.
  range.last = std::min(range.last, words.size() - 1);
  if (range.first > range.last) return out;
  // The first word of the range that no segment shows yet.
  std::size_t next = range.first;
  // Shows the words from `next` up to, but not including, `end` as unrefined lines and moves
  // `next` on. Running it before each taken line and once after the loop is what keeps the output
  // gapless and in order.
  const auto fill_to = [&](std::size_t end) {
    if (next >= end) return;
    auto filled = unrefined_lines(words.subspan(next, end - next));
    std::move(filled.begin(), filled.end(), std::back_inserter(out.segments));
    next = end;
  };
  for (const WordIndexedSegment& line : lines) {
    if (line.word_start < next || line.word_start > line.word_end || line.word_end > range.last) continue;
    fill_to(line.word_start);
    out.segments.push_back(SubtitleSegment{.start = words[line.word_start].start,
                                           .end = words[line.word_end].end,
                                           .text = std::string(utils::trim_white_space(line.text))});
    out.last_word_end = line.word_end;
    ++out.accepted;
    next = line.word_end + 1;
  }
  // The bound is exclusive, hence the + 1. When no line was taken, this call turns the whole range
  // into unrefined lines.
  fill_to(range.last + 1);
  return out;
}

std::string choose_streamed_reply_text(const streaming_gemini::GeminiStreamReply& reply, bool warn_as_is) {
  using Kind = streaming_gemini::GeminiFinishReason::Kind;
  // A missing finish reason counts as not cut off; such an answer is judged by its JSON alone.
  const bool cut_off = reply.finish_reason && reply.finish_reason->kind == Kind::MaxTokens;
  if (cut_off) {
    logger::warn(log_target, "[Sub:Refine] Streaming response hit MAX_TOKENS (length: {}), attempting JSON repair",
                 reply.text.size());
  }
  // A cut-off answer is salvaged before anything else, a whole one only when it is not
  // JSON; salvaging the same text again could give nothing new.
  const bool whole_json = model_reply::parses_as_json_value(reply.text);
  if (cut_off || !whole_json) {
    if (auto salvaged = model_reply::extract_json_array(reply.text)) return std::move(*salvaged);
  }
  // A cut-off answer comes here too when no array could be salvaged from it but its text is whole
  // JSON.
  if (whole_json) return reply.text;
  if (warn_as_is) {
    logger::warn(log_target, "[Sub:Refine] Streaming response JSON invalid (length: {}), returning as-is",
                 reply.text.size());
  }
  return reply.text;
}

std::expected<ChunkReplySegments, std::string> parse_refine_chunk_response(std::string_view reply,
                                                                           std::span<const model::WhisperWord> words,
                                                                           WordRange range) {
  // Fences and trailing commas are removed up front, so that an otherwise sound reply parses at
  // the first try and does not need the salvage below.
  const std::string cleaned = model_reply::fix_trailing_commas(model_reply::strip_code_fences(reply));
  auto lines = json::read_text<std::vector<WordIndexedSegment>>(cleaned);
  if (!lines) {
    logger::warn(log_target, "JSON parse error: {}, attempting fix...", lines.error());
    const auto salvaged = model_reply::extract_json_array(cleaned);
    if (!salvaged) {
      logger::error(log_target, "JSON fix not possible, no valid JSON structure found");
      return std::unexpected(fmt::format("Failed to parse and fix JSON: {}. Response: {}", lines.error(),
                                         model_reply::reply_excerpt(cleaned)));
    }
    // Parsed again by type, because a salvaged array can be valid JSON and still lack the form of
    // word-indexed lines.
    auto fixed = json::read_text<std::vector<WordIndexedSegment>>(*salvaged);
    if (!fixed) {
      logger::error(log_target, "JSON fix failed: {}", fixed.error());
      return std::unexpected(fmt::format("Failed to parse even after fix: {}. Original: {}", fixed.error(),
                                         model_reply::reply_excerpt(cleaned)));
    }
    logger::debug(log_target, "[Sub:Refine] JSON fix succeeded, continuing with {} segments", fixed->size());
    lines = std::move(fixed);
  }
  // Only a reply without lines fails here. One whose lines are all dropped later succeeds, with
  // `accepted` at 0 and the whole range unrefined.
  if (lines->empty()) return std::unexpected(std::string("Empty segments array"));

  ChunkReplySegments out = segments_from_word_indices(*lines, words, range);
  if (out.last_word_end && *out.last_word_end < range.last) {
    logger::warn(log_target, "Chunk truncated: expected word_end={}, actual={}", range.last, *out.last_word_end);
  }
  return out;
}

}  // namespace vexorant::commands::subtitle_refine
