// The glossary terms and speaker profiles of a pre-analysis, kept with their task group
// (the translation subtask reads the glossary back). One INSERT OR REPLACE per item, each
// on its own, without a transaction; rows go with their group when it is deleted.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "json/api_response.hpp"
#include "model/glossary.hpp"

namespace vexorant::commands::ai_subtitles {

// The first failing insert ends the list with "DB_ERROR" "Failed to save glossary term: {}"
// (rows before it stay); every row of one call carries the same creation time.
std::expected<void, json::ApiError> save_glossary_terms(const TaskManager& manager, std::string_view group_id,
                                                        const std::vector<model::GlossaryItem>& glossary);

// Likewise, with "Failed to save speaker profile: {}".
std::expected<void, json::ApiError> save_speaker_profiles(const TaskManager& manager, std::string_view group_id,
                                                          const std::vector<model::SpeakerProfile>& speakers);

}  // namespace vexorant::commands::ai_subtitles
