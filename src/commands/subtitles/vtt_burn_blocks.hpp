// The WebVTT block filter of the burn-in cue reader: which blocks of a WebVTT text are
// handed to the burn-in's own block parser.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/command_replies.hpp"

namespace vexorant::commands::subtitles {

// The burn-in's parser of one trimmed cue block.
using BurnCueBlockParser = std::function<std::optional<model::SubtitleBurnCue>(std::string_view block)>;

// Each block (the caller has split the text as `split_text_blocks` does) is trimmed;
// empty blocks and blocks that begin with "WEBVTT", "NOTE" or "STYLE" are passed over,
// every other one goes to `parse_block`, and the cues it gives are kept in block order.
// REGION blocks are not passed over here: they hold no timing line, so the block parser
// gives nothing for them.
std::vector<model::SubtitleBurnCue> collect_vtt_burn_cues(std::span<const std::string_view> blocks,
                                                          const BurnCueBlockParser& parse_block);

}  // namespace vexorant::commands::subtitles
