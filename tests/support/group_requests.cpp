// Task group requests of the end-to-end tests.
#include "support/group_requests.hpp"

namespace vexorant::test_support {

nlohmann::json burn_in_entry(const std::filesystem::path& video, const std::filesystem::path& subtitle) {
  return {{"task_type", "burn_in"},
          {"input", {{"type", "subtitle_burn"}, {"video_path", video.string()}, {"subtitle_path", subtitle.string()}}},
          {"options", {{"type", "burn_in"}, {"style", {{"font_family", "DejaVu Sans"}}}}}};
}

nlohmann::json burn_in_group_request(const std::filesystem::path& video, const std::filesystem::path& subtitle) {
  return {{"source_file", video.string()},
          {"source_type", "subtitle_burn"},
          {"subtasks", nlohmann::json::array({burn_in_entry(video, subtitle)})}};
}

}  // namespace vexorant::test_support
