// Re-cutting cues too long to read into lines of the words spoken inside them.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commands/language_utils/text_measures.hpp"
#include "commands/segmentation/line_grouping.hpp"
#include "commands/subtitles/cue_phases.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;

// A cue is over-long once it passes one of the first three limits; a value equal to its limit
// still fits. The last field steers how the words are grouped into new lines.
struct Limits {
  std::size_t chars;
  std::size_t words;  // Latin only
  double duration;
  segmentation::LineGroupingConfig lines;
};

constexpr Limits latin_limits{58, 12, 3.6, {0.28, 3.2, 26.0F}};
// The 0 is never compared, since words are counted only for Latin text.
constexpr Limits cjk_limits{28, 0, 3.8, {0.34, 3.4, 30.0F}};

// The sub-cues of one cue, or nothing when it stays whole.
std::optional<std::vector<SubtitleSegment>> recut(const SubtitleSegment& cue,
                                                  const std::vector<model::WhisperWord>& words) {
  const std::string_view text = utils::trim_white_space(cue.text);
  if (text.empty()) return std::nullopt;
  const bool latin = language_utils::is_space_delimited_text(text);
  const Limits& limits = latin ? latin_limits : cjk_limits;
  const std::size_t chars = language_utils::count_non_whitespace_chars(text);
  const double duration = std::fmax(cue.end - cue.start, 0.0);
  const bool over_long =
      chars > limits.chars || duration > limits.duration || (latin && language_utils::count_words(text) > limits.words);
  if (!over_long) return std::nullopt;

  std::vector<model::WhisperWord> inside;
  for (const model::WhisperWord& word : words) {
    // A word belongs to the cue that holds its middle: one from 1.9 to 2.3 (middle 2.1) goes to a
    // cue starting at 2.0. The end is exclusive, so a middle on the border of two adjoining cues
    // falls in the later one only.
    const double middle = (word.start + word.end) / 2.0;
    if (cue.start <= middle && middle < cue.end) inside.push_back(word);
  }
  if (inside.size() < 2) return std::nullopt;
  const std::vector<SubtitleSegment> lines = segmentation::group_into_lines(inside, limits.lines);
  if (lines.size() < 2) return std::nullopt;

  std::vector<SubtitleSegment> pieces;
  // The end of the piece before, which keeps the pieces in order and free of overlap.
  double floor = cue.start;
  for (const SubtitleSegment& line : lines) {
    const std::string_view line_text = utils::trim_white_space(line.text);
    if (line_text.empty()) continue;
    const double start = std::fmax(std::fmax(line.start, floor), cue.start);
    double end = std::fmin(line.end, cue.end);
    // If the floor is 5.0 and the line ends at 4.9, the piece runs from 5.0 to 5.02. The negated
    // test also catches an end that is not a number.
    if (!(end > start)) end = start + min_cue_length;
    floor = end;
    pieces.push_back({start, end, std::string(line_text)});
  }
  // Empty lines were skipped above, so the count is checked again; a single piece would split
  // nothing, and the cue keeps its own text and times.
  if (pieces.size() < 2) return std::nullopt;
  return pieces;
}

}  // namespace

std::vector<SubtitleSegment> recut_long_cues(const std::vector<SubtitleSegment>& cues,
                                             const std::vector<model::WhisperWord>& words) {
  std::vector<SubtitleSegment> out;
  out.reserve(cues.size());
  for (const SubtitleSegment& cue : cues) {
    // Pieces take the place of their cue, so the order of the cues holds.
    if (auto pieces = recut(cue, words)) {
      out.insert(out.end(), pieces->begin(), pieces->end());
    } else {
      out.push_back(cue);
    }
  }
  return out;
}

}  // namespace vexorant::commands::subtitles
