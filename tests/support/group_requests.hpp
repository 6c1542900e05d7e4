// The create_ai_task_group requests the end-to-end tests send as the page does, written
// once so that every test asks for a run in the same shape.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexorant::test_support {

// The subtask entry of a burn-in of `subtitle` into `video`, drawn in DejaVu Sans.
nlohmann::json burn_in_entry(const std::filesystem::path& video, const std::filesystem::path& subtitle);

// The request of a group that holds that burn-in alone.
nlohmann::json burn_in_group_request(const std::filesystem::path& video, const std::filesystem::path& subtitle);

// The subtask entry of a `task_type` run ("transcribe", "transcribe_with_refine") on
// `media`, with `options` when they are not null.
nlohmann::json media_entry(std::string_view task_type, const std::filesystem::path& media,
                           const nlohmann::json& options = nullptr);

// The options of a transcribe-and-refine run that needs the speech service alone:
// refinement, glossary and speakers off.
nlohmann::json speech_only_refine_options();

// The request of a group on `media` that holds `entry` alone.
nlohmann::json media_group_request(const std::filesystem::path& media, const nlohmann::json& entry);

}  // namespace vexorant::test_support
