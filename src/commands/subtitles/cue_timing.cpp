// When a cue takes its segment's times instead of the times of its words.
#include <cmath>

#include "commands/language_utils/match_key.hpp"
#include "commands/language_utils/text_measures.hpp"
#include "commands/subtitles/cue_phases.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

// A sliver: shorter than 0.12 s and than 0.35 of a segment of at least 0.6 s.
constexpr double sliver_length = 0.12;
constexpr double sliver_share = 0.35;
constexpr double sliver_segment_length = 0.6;
// Stretched: longer than 1.55 times the segment for the few words or characters it holds.
constexpr double stretch_factor = 1.55;

double length_of(double start, double end) { return std::fmax(end - start, 0.0); }

}  // namespace

bool prefer_segment_timing(const model::SubtitleSegment& cue, const model::WhisperSegment& segment,
                           const language_utils::ScriptConverter& t2s) {
  const double r = length_of(cue.start, cue.end);
  const double t = length_of(segment.start, segment.end);
  if (r == 0.0 || t == 0.0) return false;
  const std::string_view cue_text = utils::trim_white_space(cue.text);
  const std::string cue_key = language_utils::normalize_for_match(cue_text, t2s);
  const std::string segment_key = language_utils::normalize_for_match(utils::trim_white_space(segment.text), t2s);
  if (cue_key.empty() || segment_key.empty() || !language_utils::texts_similar(cue_key, segment_key)) return false;
  if (r < sliver_length && r < sliver_share * t && t >= sliver_segment_length) return true;
  if (!(r > stretch_factor * t)) return false;
  if (language_utils::is_space_delimited_text(cue_text)) {
    const std::size_t words = language_utils::count_words(cue_text);
    return (r > 3.2 && words < 2) || (r > 4.4 && words < 3);
  }
  const std::size_t chars = language_utils::count_non_whitespace_chars(cue_text);
  return (r > 2.4 && chars < 2) || (r > 3.4 && chars < 3);
}

void prefer_segment_times(std::vector<model::SubtitleSegment>& cues, const std::vector<model::WhisperSegment>& segments,
                          const language_utils::ScriptConverter& t2s) {
  for (std::size_t i = 0; i < cues.size() && i < segments.size(); ++i) {
    const model::WhisperSegment& segment = segments[i];
    if (prefer_segment_timing(cues[i], segment, t2s)) {
      cues[i].start = segment.start;
      cues[i].end = std::fmax(segment.end, segment.start + min_cue_length);
    }
  }
}

}  // namespace vexorant::commands::subtitles
