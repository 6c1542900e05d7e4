/*
 * Maps a subtask type to fixed texts. The log name is the base table and the event name is derived
 * from it by lowering its letters, so a changed log name changes the event name too. The cooldown
 * label is a separate choice that is empty for types outside its list.
 */
#include "commands/ai_subtitles/scheduler/subtask_type_names.hpp"

namespace vexorant::commands::ai_subtitles {

std::string_view subtask_type_log_name(model::SubTaskType type) {
  switch (type) {
    case model::SubTaskType::transcribe:
      return "Transcribe";
    case model::SubTaskType::refine:
      return "Refine";
    case model::SubTaskType::transcribe_with_refine:
      return "TranscribeWithRefine";
    case model::SubTaskType::transcript:
      return "Transcript";
    case model::SubTaskType::translate:
      return "Translate";
    // Leaves the switch for the return below it, which also gives a value outside the enumerators
    // a name.
    case model::SubTaskType::burn_in:
      break;
  }
  return "BurnIn";
}

std::string subtask_type_event_name(model::SubTaskType type) {
  std::string name(subtask_type_log_name(type));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::optional<std::string_view> gemini_cooldown_label(model::SubTaskType type) {
  switch (type) {
    case model::SubTaskType::refine:
      return "refine";
    case model::SubTaskType::transcript:
      return "transcript";
    case model::SubTaskType::translate:
      return "translate";
    default:
      return std::nullopt;
  }
}

}  // namespace vexorant::commands::ai_subtitles
