// The three roads of cue building and the ordering pass.
#include "commands/subtitles/cue_building.hpp"

#include <cmath>

#include "commands/segmentation/line_grouping.hpp"
#include "commands/segmentation/split_long_segments.hpp"
#include "commands/subtitles/cue_phases.hpp"
#include "utils/start_order.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;

// Ordering runs on both sides of the split: before it, so that it gets cues without overlap, and
// after it, so that the same holds for the pieces it returns.
std::vector<SubtitleSegment> cues_from_words(const std::vector<model::WhisperWord>& words) {
  std::vector<SubtitleSegment> cues = segmentation::group_into_lines(words, segmentation::recognised_line_limits);
  if (cues.empty()) return cues;
  order_cues(cues);
  cues = segmentation::split_long_segments(std::move(cues));
  order_cues(cues);
  return cues;
}

// Flashes are looked for again after each ordering, because moving a start can shorten a cue. One
// from 1.0 to 2.0 behind a cue ending at 1.95 would shrink to 0.05 s and become a possible echo.
std::vector<SubtitleSegment> clean_up(std::vector<SubtitleSegment> cues, const language_utils::ScriptConverter& t2s) {
  cues = drop_flash_duplicates(cues, t2s);
  order_cues(cues);
  cues = drop_flash_duplicates(cues, t2s);
  if (!cues.empty()) {
    cues = segmentation::split_long_segments(std::move(cues));
    order_cues(cues);
  }
  return drop_flash_duplicates(cues, t2s);
}

}  // namespace

void order_cues(std::vector<SubtitleSegment>& cues) {
  utils::stable_sort_by_start(cues, utils::UnorderedStarts::go_last);
  // One forward pass is enough, since the previous cue is already final when the next is adjusted.
  // Cues 0 to 2 and 1 to 1.5 show both repairs: the second start moves to 2, and its end, now too
  // early, to 2 plus the minimum length.
  for (std::size_t i = 0; i < cues.size(); ++i) {
    SubtitleSegment& cue = cues[i];
    if (i == 0) {
      if (cue.start < 0.0) cue.start = 0.0;
    } else if (cue.start < cues[i - 1].end) {
      cue.start = cues[i - 1].end;
    }
    // Written as a negation so that an end that is NaN is replaced too.
    if (!(cue.end > cue.start)) cue.end = cue.start + min_cue_length;
  }
}

std::expected<std::vector<SubtitleSegment>, std::string> build_subtitle_cues(
    const std::vector<model::WhisperSegment>& segments, const std::vector<model::WhisperWord>& words) {
  // This road needs no matching keys, so it runs before the converter is fetched and cannot fail
  // for lack of it.
  if (segments.empty()) return cues_from_words(words);

  const auto t2s = language_utils::t2s_converter();
  if (!t2s) return std::unexpected(t2s.error());

  std::vector<SubtitleSegment> cues;
  if (words.empty()) {
    cues.reserve(segments.size());
    for (const model::WhisperSegment& segment : segments) cues.push_back({segment.start, segment.end, segment.text});
  } else {
    // Alignment gives exactly one cue per segment, in segment order, and the next step receives
    // both lists. Re-cutting comes after it, when the times have been chosen.
    cues = align_segments_to_words(segments, words, **t2s);
    prefer_segment_times(cues, segments, **t2s);
    cues = recut_long_cues(cues, words);
  }
  cues = merge_fragments(std::move(cues));
  return clean_up(std::move(cues), **t2s);
}

std::expected<bool, std::string> prefer_segment_timing(const SubtitleSegment& cue,
                                                       const model::WhisperSegment& segment) {
  const auto t2s = language_utils::t2s_converter();
  if (!t2s) return std::unexpected(t2s.error());
  // The converter argument selects the overload that does the actual test.
  return prefer_segment_timing(cue, segment, **t2s);
}

std::expected<std::vector<SubtitleSegment>, std::string> drop_flash_duplicates(std::vector<SubtitleSegment> cues) {
  const auto t2s = language_utils::t2s_converter();
  if (!t2s) return std::unexpected(t2s.error());
  return drop_flash_duplicates(cues, **t2s);
}

}  // namespace vexorant::commands::subtitles
