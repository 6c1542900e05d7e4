// Joining tiny fragments to the cue before them.
#include <cmath>
#include <cstdint>
#include <string>

#include "commands/language_utils/text_measures.hpp"
#include "commands/segmentation/line_join.hpp"
#include "commands/subtitles/cue_phases.hpp"
#include "utils/cjk_ranges.hpp"
#include "utils/start_order.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;

// Seconds. A fragment may begin up to 0.02 s before the previous cue ends; a deeper overlap leaves
// it a cue of its own.
constexpr double earliest_gap = -0.02;

struct FragmentRule {
  double max_gap;
  double max_duration;  // from the previous cue's start to the fragment's end
};

constexpr FragmentRule latin_rule{0.12, 4.2};
constexpr FragmentRule cjk_rule{0.18, 5.8};
constexpr std::size_t latin_char_limit = 72;
constexpr std::size_t dense_cjk_char_limit = 46;
constexpr std::size_t mixed_cjk_char_limit = 92;

// A fragment in CJK context may also be told by how it starts: a lower-case letter, a
// digit, closing punctuation or a sentence particle.
bool starts_like_continuation(std::int32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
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
    case 0x3001:
    case 0x3002:
    case 0xFF01:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:  // 、 。 ！ ， ： ； ？
    case 0x4E86:
    case 0x5417:
    case 0x5427:
    case 0x5462:
    case 0x554A:
    case 0x561B:
    case 0x7684:
    case 0x7740:
      // 了 吗 吧 呢 啊 嘛 的 着
      return true;
    default:
      return false;
  }
}

bool is_dense_script_char(std::int32_t c) {
  return utils::is_cjk_unified_ideograph(c) || utils::is_cjk_extension_a(c) || utils::is_cjk_extension_b(c) ||
         utils::is_kana(c) || utils::is_hangul_syllable(c);
}

// 46 characters when more than half of the visible characters are ideographs, kana or
// Hangul, else 92.
std::size_t cjk_char_limit(std::string_view both) {
  // White space counts in neither number, so spacing between words does not sway the choice of
  // limit.
  std::size_t visible = 0;
  std::size_t dense = 0;
  // The loop has no step of its own because next_code_point moves pos past the character it reads.
  for (std::size_t pos = 0; pos < both.size();) {
    const std::int32_t c = utils::next_code_point(both, pos);
    if (utils::is_white_space(c)) continue;
    ++visible;
    if (is_dense_script_char(c)) ++dense;
  }
  // Exactly half is not enough: 5 dense of 10 visible gives 10 > 10, false, so 92; 6 of 10 gives
  // 12 > 10, so 46.
  return 2 * dense > visible ? dense_cjk_char_limit : mixed_cjk_char_limit;
}

}  // namespace

std::vector<SubtitleSegment> merge_fragments(std::vector<SubtitleSegment> cues) {
  // Each cue is compared only with the last one kept, so the order by start must stand before the
  // loop. A start that is not a number goes last, and its gap fails both comparisons below, so it
  // joins nothing.
  utils::stable_sort_by_start(cues, utils::UnorderedStarts::go_last);
  std::vector<SubtitleSegment> out;
  out.reserve(cues.size());
  for (SubtitleSegment& cue : cues) {
    const std::string_view text = utils::trim_white_space(cue.text);
    if (text.empty()) continue;
    if (out.empty()) {
      out.push_back({cue.start, cue.end, std::string(text)});
      continue;
    }
    SubtitleSegment& previous = out.back();
    const double gap = cue.start - previous.end;
    // Joined without a space just to judge the script of the pair; the text that is kept is built
    // further down.
    const std::string both = previous.text + std::string(text);
    const std::size_t chars = language_utils::count_non_whitespace_chars(text);
    bool fragment = false;
    FragmentRule rule{};
    std::size_t char_limit = 0;
    if (language_utils::is_space_delimited_text(both)) {
      fragment = chars < 3 || language_utils::is_short_token(text);
      rule = latin_rule;
      char_limit = latin_char_limit;
    } else {
      fragment = chars <= 2 || language_utils::is_short_token(text) ||
                 starts_like_continuation(language_utils::first_code_point(text));
      rule = cjk_rule;
      char_limit = cjk_char_limit(both);
    }
    // With the previous cue ending at 1.00, a fragment at 1.10 passes either rule, while one at
    // 1.15 passes only the CJK rule (0.15 is over 0.12 but under 0.18).
    if (fragment && gap >= earliest_gap && gap <= rule.max_gap) {
      std::string merged = previous.text;
      if (segmentation::join_needs_space(language_utils::last_code_point(previous.text),
                                         language_utils::first_code_point(text))) {
        merged += ' ';
      }
      merged += text;
      // The joined cue is measured before the previous one is touched, so a refused join leaves
      // both as they were. For Latin text starting at 10.0, a fragment ending at 14.1 fits and one
      // ending at 14.3 does not.
      if (cue.end - previous.start <= rule.max_duration &&
          language_utils::count_non_whitespace_chars(merged) <= char_limit) {
        previous.text = std::move(merged);
        // An overlapping fragment can end before the previous cue does, and the joined cue must
        // not get shorter.
        previous.end = std::fmax(previous.end, cue.end);
        // The joined cue stays last in the list, so further fragments can join it too, measured
        // from its first start.
        continue;
      }
    }
    out.push_back({cue.start, cue.end, std::string(text)});
  }
  return out;
}

}  // namespace vexorant::commands::subtitles
