// Removing flashes and echoes: very short cues right next to another cue.
#include <optional>
#include <string>

#include "commands/language_utils/match_key.hpp"
#include "commands/subtitles/cue_phases.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;

constexpr double longest_echo = 0.12;
constexpr double longest_flash = 0.03;
// A negative gap is an overlap, so neighbours may overlap by up to 0.02 s or lie up to 0.45 s
// apart.
constexpr double nearest_gap = -0.02;
constexpr double farthest_gap = 0.45;

bool near(double gap) { return gap >= nearest_gap && gap <= farthest_gap; }

}  // namespace

// The previous neighbour is the last cue kept, while the next one comes from the input and may
// itself be dropped later. Of two lone flashes at 1.00 to 1.02 and 1.05 to 1.07, the first goes
// because of the second; the second then has no neighbour left and stays.
std::vector<SubtitleSegment> drop_flash_duplicates(const std::vector<SubtitleSegment>& cues,
                                                   const language_utils::ScriptConverter& t2s) {
  std::vector<SubtitleSegment> out;
  out.reserve(cues.size());
  for (std::size_t i = 0; i < cues.size(); ++i) {
    const SubtitleSegment& cue = cues[i];
    const double length = cue.end - cue.start;
    if (length > longest_echo) {
      out.push_back(cue);
      continue;
    }
    const SubtitleSegment* previous = out.empty() ? nullptr : &out.back();
    const SubtitleSegment* next = i + 1 < cues.size() ? &cues[i + 1] : nullptr;
    const bool near_previous = previous != nullptr && near(cue.start - previous->end);
    const bool near_next = next != nullptr && near(next->start - cue.end);
    bool drop = false;
    // A flash goes whatever its text says; this also takes in cues of zero or negative length.
    // Longer ones, up to 0.12 s, must also resemble a near neighbour, so keys are built only when
    // there is one.
    if (length <= longest_flash) {
      drop = near_previous || near_next;
    } else if (near_previous || near_next) {
      const std::string key = language_utils::normalize_for_match(cue.text, t2s);
      // Each nearness flag also guards its pointer, as it is true only if that neighbour exists.
      drop = (near_previous &&
              language_utils::texts_similar(key, language_utils::normalize_for_match(previous->text, t2s))) ||
             (near_next && language_utils::texts_similar(key, language_utils::normalize_for_match(next->text, t2s)));
    }
    if (!drop) out.push_back(cue);
  }
  return out;
}

}  // namespace vexorant::commands::subtitles
