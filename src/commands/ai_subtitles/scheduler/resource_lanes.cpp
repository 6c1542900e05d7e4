/*
 * Works out which lanes a subtask would occupy, tests them against counts of busy lanes, and turns
 * them into text. The task type alone decides the lanes, except for transcribe-with-refine, where
 * the options can remove the need for Gemini. Nothing here reserves a lane: the counts are the
 * caller's, so an answer holds only as long as they do.
 */
#include "commands/ai_subtitles/scheduler/resource_lanes.hpp"

#include <string_view>

namespace vexorant::commands::ai_subtitles {

namespace {

std::string_view lane_name(ResourceLane lane) {
  switch (lane) {
    case ResourceLane::speech:
      return "speech";
    case ResourceLane::gemini:
      return "gemini";
    case ResourceLane::local_media:
      break;
  }
  return "local_media";
}

// A transcribe-and-refine run that refines nothing, builds no glossary and profiles no
// speakers talks only to the speech service. The texts compare exactly.
bool speech_only(const model::SubTask& subtask) {
  // Missing options, or options of another kind, give false, so such a run is given both lanes.
  if (!subtask.options) return false;
  const auto* options = std::get_if<model::TranscribeWithRefineOptions>(&*subtask.options);
  return options && options->refinement_mode == "none" && options->glossary_mode == "off" && !options->enable_speakers;
}

}  // namespace

LaneList resource_lanes_for(const model::SubTask& subtask) {
  switch (subtask.task_type) {
    case model::SubTaskType::transcribe:
      return {ResourceLane::speech};
    case model::SubTaskType::transcribe_with_refine:
      if (speech_only(subtask)) return {ResourceLane::speech};
      return {ResourceLane::speech, ResourceLane::gemini};
    case model::SubTaskType::refine:
    case model::SubTaskType::transcript:
    case model::SubTaskType::translate:
      return {ResourceLane::gemini};
    case model::SubTaskType::burn_in:
      break;
  }
  return {ResourceLane::local_media};
}

bool lanes_are_free(const LaneList& lanes, const LaneCounts& busy) {
  for (ResourceLane lane : lanes) {
    // One busy lane is enough to refuse: with speech absent and gemini at 1, a list of both gives
    // false.
    if (auto it = busy.find(lane); it != busy.end() && it->second > 0) return false;
  }
  return true;
}

std::string join_lane_names(const LaneList& lanes) {
  std::string text;
  for (ResourceLane lane : lanes) {
    if (!text.empty()) text += ',';
    text += lane_name(lane);
  }
  return text;
}

}  // namespace vexorant::commands::ai_subtitles
