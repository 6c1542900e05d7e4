// Which lanes a subtask occupies, the free test and the lane text.
#include "commands/ai_subtitles/scheduler/resource_lanes.hpp"

#include <gtest/gtest.h>

#include "commands/ai_subtitles/store/row_conversion.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Runs tables of subtasks and lane counts through the lane functions, with no database or
// scheduler behind them. Each subtask starts as a stored row and goes through sub_task_from_row,
// so options that are malformed or name another type meet the real conversion. That conversion has
// to succeed even then, because its result is dereferenced at once.
model::SubTask subtask_of(std::string task_type, std::optional<std::string> options) {
  SubTaskRow row;
  row.id = "s";
  row.group_id = "g";
  row.task_type = std::move(task_type);
  row.status = "pending";
  row.options = std::move(options);
  return *sub_task_from_row(std::move(row));
}

// The speech lane alone is enough for transcribe_with_refine only when refinement is "none", the
// glossary is "off" and speakers are false, all three together. One differing value, such as a
// glossary of "15min", adds gemini again.
TEST(ResourceLanes, ByTypeAndTheSpeechOnlyOptions) {
  const std::string speech_only =
      R"({"type":"transcribe_with_refine","refinement_mode":"none","glossary_mode":"off","enable_speakers":false})";
  struct Case {
    std::string task_type;
    std::optional<std::string> options;
    std::string lanes;
  };
  // Missing, unreadable or wrongly typed options fall back to both lanes, and the comparison is
  // exact: "None" and "none " with a trailing space do not count as "none".
  const Case cases[] = {
      {"transcribe", std::nullopt, "speech"},
      {"refine", std::nullopt, "gemini"},
      {"transcript", speech_only, "gemini"},  // options are looked at only for one type
      {"translate", std::nullopt, "gemini"},
      {"burn_in", std::nullopt, "local_media"},
      {"transcribe_with_refine", speech_only, "speech"},
      {"transcribe_with_refine", std::nullopt, "speech,gemini"},
      {"transcribe_with_refine", "not json", "speech,gemini"},
      {"transcribe_with_refine", R"({"type":"transcribe_with_refine"})", "speech,gemini"},  // defaults
      {"transcribe_with_refine", R"({"type":"transcribe","model":"groq:x"})", "speech,gemini"},
      {"transcribe_with_refine",
       R"({"type":"transcribe_with_refine","refinement_mode":"None","glossary_mode":"off","enable_speakers":false})",
       "speech,gemini"},
      {"transcribe_with_refine",
       R"({"type":"transcribe_with_refine","refinement_mode":"none ","glossary_mode":"off","enable_speakers":false})",
       "speech,gemini"},
      {"transcribe_with_refine",
       R"({"type":"transcribe_with_refine","refinement_mode":"none","glossary_mode":"15min","enable_speakers":false})",
       "speech,gemini"},
      {"transcribe_with_refine",
       R"({"type":"transcribe_with_refine","refinement_mode":"none","glossary_mode":"off","enable_speakers":true})",
       "speech,gemini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_lane_names(resource_lanes_for(subtask_of(c.task_type, c.options))), c.lanes)
        << c.task_type << " " << c.options.value_or("NULL");
  }
}

// A lane is free when its count is absent or 0, and every lane asked for must be free: with gemini
// at 1, speech plus gemini is refused although speech is idle. An empty list asks for nothing, so
// it passes whatever is occupied.
TEST(ResourceLanes, FreeTest) {
  const LaneList speech{ResourceLane::speech};
  const LaneList both{ResourceLane::speech, ResourceLane::gemini};
  EXPECT_TRUE(lanes_are_free(speech, {{ResourceLane::gemini, 1}}));
  EXPECT_FALSE(lanes_are_free(both, {{ResourceLane::gemini, 1}}));
  EXPECT_TRUE(lanes_are_free(speech, {{ResourceLane::speech, 0}}));
  EXPECT_FALSE(lanes_are_free(speech, {{ResourceLane::speech, 2}}));
  EXPECT_TRUE(lanes_are_free(both, {}));
  EXPECT_TRUE(lanes_are_free({}, {{ResourceLane::speech, 1}}));
  EXPECT_EQ(join_lane_names({}), "");
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
