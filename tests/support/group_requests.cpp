// Task group requests of the end-to-end tests.
#include "support/group_requests.hpp"

namespace vexorant::test_support {

nlohmann::json burn_in_entry(const std::filesystem::path& video, const std::filesystem::path& subtitle) {
  // The type inside input and the one inside options differ: the first names the kind of source,
  // the second repeats the task type.
  return {{"task_type", "burn_in"},
          {"input", {{"type", "subtitle_burn"}, {"video_path", video.string()}, {"subtitle_path", subtitle.string()}}},
          {"options", {{"type", "burn_in"}, {"style", {{"font_family", "DejaVu Sans"}}}}}};
}

nlohmann::json burn_in_group_request(const std::filesystem::path& video, const std::filesystem::path& subtitle) {
  return {{"source_file", video.string()},
          {"source_type", "subtitle_burn"},
          {"subtasks", nlohmann::json::array({burn_in_entry(video, subtitle)})}};
}

nlohmann::json media_entry(std::string_view task_type, const std::filesystem::path& media,
                           const nlohmann::json& options) {
  nlohmann::json entry = {{"task_type", task_type}, {"input", {{"type", "media"}, {"path", media.string()}}}};
  // Null options leave the member out of the entry altogether; it is not sent as null.
  if (!options.is_null()) entry["options"] = options;
  return entry;
}

nlohmann::json speech_only_refine_options() {
  return {{"type", "transcribe_with_refine"},
          {"refinement_mode", "none"},
          {"glossary_mode", "off"},
          {"enable_speakers", false}};
}

// The entry is taken as it is: nothing compares its path with `media`, so the caller builds both
// from the same file.
nlohmann::json media_group_request(const std::filesystem::path& media, const nlohmann::json& entry) {
  return {{"source_file", media.string()}, {"source_type", "media"}, {"subtasks", nlohmann::json::array({entry})}};
}

}  // namespace vexorant::test_support
