// The configurable line grouper.
#include "commands/segmentation/line_grouping.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/language_utils/text_measures.hpp"
#include "commands/segmentation/line_join.hpp"
#include "utils/cjk_ranges.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::segmentation {

namespace {

// Walks the pieces once and closes the current line before a piece that breaks a limit. The
// running state is the index of the line's first piece, its width and its start time; the text is
// built only on closing, from that run of pieces. Widths are summed over the raw piece texts, so
// white space trimmed by the join still counts and spaces added by it do not.
bool is_full_width(std::int32_t c) {
  return utils::is_cjk_unified_ideograph(c) || utils::is_cjk_extension_a(c) || utils::is_cjk_extension_b(c) ||
         utils::is_cjk_extension_c_to_e(c) || utils::is_kana(c) || utils::is_hangul_syllable(c);
}

float display_width(std::string_view text) {
  float width = 0.0F;
  // `next_code_point` moves `pos` forward. A text of two ideographs, a space and two Latin letters
  // measures 1 + 1 + 3 * 0.5 = 3.5.
  for (std::size_t pos = 0; pos < text.size();) {
    width += is_full_width(utils::next_code_point(text, pos)) ? 1.0F : 0.5F;
  }
  return width;
}

// ! , . : ; ? and their full-width forms, and the ideographic full stop. The ideographic
// comma, the full-width full stop and the ellipsis do not end a line.
bool ends_line(std::int32_t c) {
  switch (c) {
    case '!':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case 0xFF01:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
    case 0x3002:
      return true;
    default:
      return false;
  }
}

// `pieces` must not be empty, since `back()` is read for the end time.
model::SubtitleSegment make_line(std::span<const model::WhisperWord> pieces, double start) {
  return {start, pieces.back().end, join_line_pieces(pieces)};
}

}  // namespace

std::vector<model::SubtitleSegment> group_into_lines(std::span<const model::WhisperWord> pieces,
                                                     LineGroupingConfig config) {
  std::vector<model::SubtitleSegment> lines;
  std::size_t first = 0;  // the current line is pieces[first, i)
  float width = 0.0F;
  double line_start = 0.0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const model::WhisperWord& piece = pieces[i];
    const float w = display_width(piece.word);
    // True only for piece 0: a close below sets `first` to the current index, and the loop then
    // steps past it.
    if (i == first) {
      line_start = piece.start;
    } else {
      const model::WhisperWord& previous = pieces[i - 1];
      // The comparisons are strict: with a limit of 25, a line at 24.5 still takes a piece of
      // width 0.5.
      const bool close = width + w > config.max_chars || ends_line(language_utils::last_code_point(previous.word)) ||
                         piece.start - previous.end > config.max_gap || piece.end - line_start > config.max_duration;
      if (close) {
        lines.push_back(make_line(pieces.subspan(first, i - first), line_start));
        first = i;
        width = 0.0F;
        line_start = piece.start;
      }
    }
    width += w;
  }
  // The last line has no following piece to close it. Empty input fails this test and gives no
  // lines.
  if (first < pieces.size()) lines.push_back(make_line(pieces.subspan(first), line_start));
  return lines;
}

}  // namespace vexorant::commands::segmentation
