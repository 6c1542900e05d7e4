// The WebVTT block filter of the burn-in cue reader.
#include "commands/subtitles/vtt_burn_blocks.hpp"

#include "commands/subtitles/subtitle_text.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

std::vector<model::SubtitleBurnCue> collect_vtt_burn_cues(std::span<const std::string_view> blocks,
                                                          const BurnCueBlockParser& parse_block) {
  std::vector<model::SubtitleBurnCue> cues;
  cues.reserve(blocks.size());
  for (const std::string_view block : blocks) {
    const std::string_view trimmed = utils::trim_white_space(block);
    // The header words are looked for as the general WebVTT reader looks for them: after
    // any byte-order marks at the block's start.
    const std::string_view head = clean_cue_line(trimmed);
    if (head.empty() || head.starts_with("WEBVTT") || head.starts_with("NOTE") || head.starts_with("STYLE")) {
      continue;
    }
    if (auto cue = parse_block(trimmed)) cues.push_back(std::move(*cue));
  }
  return cues;
}

}  // namespace vexorant::commands::subtitles
