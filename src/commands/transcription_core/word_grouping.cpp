// Grouping words into segments.
#include "commands/transcription_core/word_grouping.hpp"

#include <cstddef>
#include <string>

namespace vexorant::commands::transcription_core {

namespace {

constexpr double kMaxPause = 0.5;
constexpr double kMaxDuration = 8.0;
constexpr std::size_t kMaxBytes = 80;

}  // namespace

std::vector<model::WhisperSegment> transcription_group_words(const std::vector<model::WhisperWord>& words) {
  std::vector<model::WhisperSegment> segments;
  if (words.empty()) return segments;
  std::string text;
  bool open = false;
  double group_start = words.front().start;
  double previous_end = words.front().start;
  for (const model::WhisperWord& word : words) {
    if (open &&
        (word.start - previous_end > kMaxPause || word.end - group_start > kMaxDuration || text.size() > kMaxBytes)) {
      segments.push_back(model::WhisperSegment{group_start, previous_end, std::move(text)});
      text.clear();
      group_start = word.start;
    }
    text += word.word;
    open = true;
    previous_end = word.end;
  }
  segments.push_back(model::WhisperSegment{group_start, previous_end, std::move(text)});
  return segments;
}

}  // namespace vexorant::commands::transcription_core
