// The scarce resources a subtask occupies while it runs: speech-to-text requests, Gemini
// requests and local media work. At most one processing subtask holds each lane.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/task_group.hpp"

namespace vexorant::commands::ai_subtitles {

enum class ResourceLane : std::uint8_t { speech, gemini, local_media };

// One or two lanes; for two, speech comes first.
using LaneList = std::vector<ResourceLane>;
// Processing subtasks per lane; a lane without an entry, or with 0, is idle.
using LaneCounts = std::map<ResourceLane, std::uint32_t>;

LaneList resource_lanes_for(const model::SubTask& subtask);
bool lanes_are_free(const LaneList& lanes, const LaneCounts& busy);
// "speech,gemini"; the empty text for no lanes.
std::string join_lane_names(const LaneList& lanes);

}  // namespace vexorant::commands::ai_subtitles
