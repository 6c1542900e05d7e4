// Aligning each recognised segment with the run of words whose matching keys spell it, and
// the plausibility test of the word times found.
#include <cmath>
#include <optional>
#include <string>

#include "commands/language_utils/match_key.hpp"
#include "commands/language_utils/text_measures.hpp"
#include "commands/subtitles/cue_phases.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;
using model::WhisperSegment;
using model::WhisperWord;

constexpr std::size_t key_overshoot_bytes = 8;
constexpr double longest_word = 2.8;
constexpr double short_text_span = 2.4;  // with fewer than 3 characters
constexpr double brief_text_span = 4.2;  // with at most 4 characters

struct WordRun {
  std::size_t first;  // the first word with a non-empty key
  std::size_t last;
};

// The first run of words, from the cursor on, whose keys put together equal the segment's
// key; an attempt ends once its keys are more than 8 bytes longer than the segment's.
std::optional<WordRun> find_word_run(const std::string& key, const std::vector<std::string>& word_keys,
                                     std::size_t cursor) {
  for (std::size_t s = cursor; s < word_keys.size(); ++s) {
    std::string joined;
    std::optional<std::size_t> first;
    for (std::size_t j = s; j < word_keys.size(); ++j) {
      if (word_keys[j].empty()) continue;
      if (!first) first = j;
      joined += word_keys[j];
      if (joined == key) return WordRun{*first, j};
      if (joined.size() > key.size() + key_overshoot_bytes) break;
    }
  }
  return std::nullopt;
}

bool plausible(const WordRun& run, const std::vector<WhisperWord>& words, const std::string& segment_text) {
  const double start = words[run.first].start;
  const double end = words[run.last].end;
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return false;
  for (std::size_t i = run.first; i <= run.last; ++i) {
    if (std::fmax(words[i].end - words[i].start, 0.0) > longest_word) return false;
  }
  const double span = end - start;
  const std::size_t chars = language_utils::count_non_whitespace_chars(segment_text);
  if (span > short_text_span && chars < 3) return false;
  if (span > brief_text_span && chars <= 4) return false;
  return true;
}

}  // namespace

std::vector<SubtitleSegment> align_segments_to_words(const std::vector<WhisperSegment>& segments,
                                                     const std::vector<WhisperWord>& words,
                                                     const language_utils::ScriptConverter& t2s) {
  std::vector<std::string> word_keys;
  word_keys.reserve(words.size());
  for (const WhisperWord& word : words) word_keys.push_back(language_utils::normalize_for_match(word.word, t2s));

  std::vector<SubtitleSegment> cues;
  cues.reserve(segments.size());
  std::size_t cursor = 0;
  double previous_end = 0.0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const WhisperSegment& segment = segments[i];
    const std::string key = language_utils::normalize_for_match(segment.text, t2s);
    const std::optional<WordRun> run = key.empty() ? std::nullopt : find_word_run(key, word_keys, cursor);

    // The segment's own times, never before the previous cue's end; also the fallback of
    // an implausible match.
    double start = std::fmax(segment.start, previous_end);
    double end = std::fmax(segment.end, start + min_cue_length);
    if (run) {
      const WhisperWord& first = words[run->first];
      const WhisperWord& last = words[run->last];
      if (plausible(*run, words, segment.text)) {
        start = std::fmax(first.start, previous_end);
        end = std::fmax(last.end, start + min_cue_length);
      } else if (i + 1 < segments.size()) {
        // Keep the segment's times, but do not run past the words or the next segment.
        if (std::isfinite(last.end)) end = std::fmin(end, std::fmax(last.end, start + min_cue_length));
        const double next_start = segments[i + 1].start;
        if (std::isfinite(next_start)) end = std::fmin(end, std::fmax(next_start, start + min_cue_length));
      }
      cursor = run->last + 1;
    }
    cues.push_back({start, end, segment.text});
    previous_end = end;
  }
  return cues;
}

}  // namespace vexorant::commands::subtitles
