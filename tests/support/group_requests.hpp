// The create_ai_task_group requests the end-to-end tests send as the page does, written
// once so that every test asks for a run in the same shape.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace vexorant::test_support {

// The subtask entry of a burn-in of `subtitle` into `video`, drawn in DejaVu Sans.
nlohmann::json burn_in_entry(const std::filesystem::path& video, const std::filesystem::path& subtitle);

// The request of a group that holds that burn-in alone.
nlohmann::json burn_in_group_request(const std::filesystem::path& video, const std::filesystem::path& subtitle);

}  // namespace vexorant::test_support
