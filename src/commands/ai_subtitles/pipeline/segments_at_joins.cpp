// Cutting a crossing segment's text where its words before the join end.
#include "commands/ai_subtitles/pipeline/segments_at_joins.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "commands/language_utils/match_key.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// The longest beginning of `text` whose matching key is `key` (so that punctuation after
// the last word stays with it), trimmed; none when no beginning spells the words.
std::optional<std::string> beginning_spelling(std::string_view text, const std::string& key,
                                              const language_utils::ScriptConverter& t2s) {
  std::optional<std::size_t> longest;
  for (std::size_t pos = 0; pos < text.size();) {
    (void)utils::next_code_point(text, pos);
    const std::string prefix_key = language_utils::normalize_for_match(text.substr(0, pos), t2s);
    if (prefix_key == key) {
      longest = pos;
    } else if (prefix_key.size() > key.size()) {
      break;
    }
  }
  if (!longest) return std::nullopt;
  return std::string(utils::trim_white_space(text.substr(0, *longest)));
}

// The first join strictly inside the segment, if any.
std::optional<double> join_inside(const model::WhisperSegment& segment, const std::vector<double>& joins) {
  const auto after_start = std::ranges::upper_bound(joins, segment.start);
  if (after_start == joins.end() || !(*after_start < segment.end)) return std::nullopt;
  return *after_start;
}

}  // namespace

std::expected<std::vector<model::WhisperSegment>, std::string> end_segments_at_joins(
    std::vector<model::WhisperSegment> segments, const std::vector<model::WhisperWord>& words,
    const std::vector<double>& joins) {
  const auto t2s = language_utils::t2s_converter();
  if (!t2s) return std::unexpected(t2s.error());

  std::vector<model::WhisperSegment> kept;
  kept.reserve(segments.size());
  for (model::WhisperSegment& segment : segments) {
    const std::optional<double> join = join_inside(segment, joins);
    if (!join) {
      kept.push_back(std::move(segment));
      continue;
    }
    std::string key;
    std::string spoken;
    std::optional<double> last_end;
    for (const model::WhisperWord& word : words) {
      if (!(word.start >= segment.start && word.start < *join)) continue;
      key += language_utils::normalize_for_match(word.word, **t2s);
      spoken += word.word;
      last_end = last_end ? std::max(*last_end, word.end) : word.end;
    }
    if (!last_end) continue;
    std::optional<std::string> text = key.empty() ? std::nullopt : beginning_spelling(segment.text, key, **t2s);
    segment.text = text ? std::move(*text) : std::string(utils::trim_white_space(spoken));
    segment.end = std::clamp(*last_end, segment.start, std::min(segment.end, *join));
    kept.push_back(std::move(segment));
  }
  return kept;
}

}  // namespace vexorant::commands::ai_subtitles
