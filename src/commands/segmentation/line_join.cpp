// The spacing rule between the pieces of a line.
#include "commands/segmentation/line_join.hpp"

#include <string_view>

#include "commands/language_utils/text_measures.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::segmentation {

namespace {

using language_utils::is_spaceless_script_char;
using language_utils::is_word_char;

// Decides from the two characters at a joint whether a space belongs there, and builds a line's
// text by that rule. Outer white space of each piece is dropped first, so the padding of the input
// words has no influence. The refusals are tested before the two cases that grant a space, and a
// pair matching neither case is joined directly.
bool is_apostrophe(std::int32_t c) { return c == 0x27 || c == 0x2019; }

// ( [ { （ 《 「 『 【
bool is_opening_bracket(std::int32_t c) {
  switch (c) {
    case '(':
    case '[':
    case '{':
    case 0xFF08:
    case 0x300A:
    case 0x300C:
    case 0x300E:
    case 0x3010:
      return true;
    default:
      return false;
  }
}

// Punctuation that attaches to the text before it.
bool attaches_to_previous(std::int32_t c) {
  switch (c) {
    case '!':
    case ')':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '?':
    case ']':
    case '}':
    case 0x2014:  // —
    case 0x3001:
    case 0x3002:
    case 0x300B:
    case 0x300D:
    case 0x300F:
    case 0x3011:  // 、 。 》 」 』 】
    case 0xFF01:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:  // ！ ） ， ： ； ？
      return true;
    default:
      return false;
  }
}

// Punctuation after which a following word stands apart.
bool closes_before_word(std::int32_t c) {
  // The hyphen and the long dash are left out although they attach to the text before them, so
  // this rule asks for no space after either.
  switch (c) {
    case '!':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool join_needs_space(std::int32_t previous, std::int32_t next) {
  if (utils::is_white_space(previous) || utils::is_white_space(next)) return false;
  // Keeps contractions whole: `don` and `'t` become `don't`.
  if (is_apostrophe(previous) || is_apostrophe(next)) return false;
  if (is_opening_bracket(previous)) return false;
  // One side is enough, so a Latin word beside such a character is joined without a space.
  if (is_spaceless_script_char(previous) || is_spaceless_script_char(next)) return false;
  if (attaches_to_previous(next)) return false;
  if (is_word_char(previous) && is_word_char(next)) return true;
  // `yes,` and `then` give `yes, then`.
  return closes_before_word(previous) && is_word_char(next);
}

std::string join_line_pieces(std::span<const model::WhisperWord> pieces) {
  std::string joined;
  for (const model::WhisperWord& piece : pieces) {
    const std::string_view text = utils::trim_white_space(piece.word);
    // A blank piece must not reach the spacing test, which needs a first character; the next piece
    // is then compared with the last real text.
    if (text.empty()) continue;
    if (!joined.empty() &&
        join_needs_space(language_utils::last_code_point(joined), language_utils::first_code_point(text))) {
      joined += ' ';
    }
    joined += text;
  }
  return joined;
}

}  // namespace vexorant::commands::segmentation
