// Splitting spaced Chinese segments.
#include "commands/transcription_core/cjk_split.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "utils/cjk_ranges.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::transcription_core {

namespace {

bool is_cjk_ideograph(std::int32_t c) {
  return utils::is_cjk_unified_ideograph(c) || utils::is_cjk_extension_a(c) || utils::is_cjk_extension_b(c);
}

bool holds_cjk_ideograph(std::string_view text) {
  // `next_code_point` moves `pos` past the character it reads, which is what ends this loop.
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_cjk_ideograph(utils::next_code_point(text, pos))) return true;
  }
  return false;
}

// Cuts at U+0020 only; other white space is merely trimmed from the edges of a piece. A run of
// blanks yields empty pieces, which are dropped. The views point into the caller's text, so that
// text must outlive them.
std::vector<std::string_view> blank_separated_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t blank = text.find(' ');
    // With no blank left, `blank` is npos and `substr` takes the whole rest, so the last piece is
    // kept before the loop breaks.
    const std::string_view piece = utils::trim_white_space(text.substr(0, blank));
    if (!piece.empty()) pieces.push_back(piece);
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return pieces;
}

}  // namespace

std::vector<model::SubtitleSegment> split_spaced_cjk_segments(const std::vector<model::SubtitleSegment>& segments) {
  std::vector<model::SubtitleSegment> out;
  out.reserve(segments.size());
  for (const model::SubtitleSegment& segment : segments) {
    const std::string_view text = utils::trim_white_space(segment.text);
    const bool candidate = text.find(' ') != std::string_view::npos && holds_cjk_ideograph(text);
    const std::vector<std::string_view> pieces =
        candidate ? blank_separated_pieces(text) : std::vector<std::string_view>{};
    if (pieces.size() < 2) {
      out.push_back(segment);
      continue;
    }
    // Only the characters of the pieces are counted, so the shares add up to one and the blanks
    // between them take no time.
    std::size_t total_chars = 0;
    for (std::string_view piece : pieces) total_chars += utils::count_characters(piece);
    const double duration = segment.end - segment.start;
    double running = segment.start;
    for (std::string_view piece : pieces) {
      // A segment from 10 s to 16 s with pieces of 2 and 4 characters becomes 10-12 s and 12-16 s.
      const double share = static_cast<double>(utils::count_characters(piece)) / static_cast<double>(total_chars);
      // fmin takes the other value when one is not a number.
      const double end = std::fmin(running + share * duration, segment.end);
      out.push_back(model::SubtitleSegment{running, end, std::string(piece)});
      // The next piece starts exactly where this one ends, leaving no gap or overlap.
      running = end;
    }
  }
  return out;
}

}  // namespace vexorant::commands::transcription_core
