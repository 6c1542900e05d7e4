// The WebVTT block filter of the burn-in reader: which blocks reach the block parser, in
// what form, and which cues are kept.
#include "commands/subtitles/vtt_burn_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::subtitles {
namespace {

using model::SubtitleBurnCue;

TEST(VttBurnBlocks, PassesTrimmedCueBlocksAndKeepsWhatTheParserGives) {
  const std::vector<std::string_view> blocks{
      "WEBVTT",
      "\xEF\xBB\xBFWEBVTT",  // byte-order marks before the word hide it no more than for the general reader
      "  NOTE spanning\nlines",
      "STYLE\n::cue {}",
      "REGION\nid:fred",  // not passed over here
      "   ",
      "",
      "\n 1\n00:00:01.000 --> 00:00:02.000\nfirst\r ",
      "note\n00:00:03.000 --> 00:00:04.000\nlower-case prefixes are cue identifiers",
      "no cue in this one",
  };
  std::vector<std::string> handed;
  const BurnCueBlockParser parser = [&](std::string_view block) -> std::optional<SubtitleBurnCue> {
    handed.emplace_back(block);
    if (block.find("-->") == std::string_view::npos) return std::nullopt;
    return SubtitleBurnCue{static_cast<double>(handed.size()), static_cast<double>(handed.size()) + 0.5,
                           std::string(block.substr(block.rfind('\n') + 1))};
  };
  const auto cues = collect_vtt_burn_cues(blocks, parser);
  EXPECT_EQ(handed, (std::vector<std::string>{
                        "REGION\nid:fred",
                        "1\n00:00:01.000 --> 00:00:02.000\nfirst",
                        "note\n00:00:03.000 --> 00:00:04.000\nlower-case prefixes are cue identifiers",
                        "no cue in this one",
                    }));
  EXPECT_EQ(cues,
            (std::vector<SubtitleBurnCue>{{2.0, 2.5, "first"}, {3.0, 3.5, "lower-case prefixes are cue identifiers"}}));
}

TEST(VttBurnBlocks, NoBlocksNoCalls) {
  int calls = 0;
  const auto cues = collect_vtt_burn_cues({}, [&](std::string_view) -> std::optional<SubtitleBurnCue> {
    ++calls;
    return std::nullopt;
  });
  EXPECT_TRUE(cues.empty());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vexorant::commands::subtitles
