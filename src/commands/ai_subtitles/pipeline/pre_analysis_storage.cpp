// The inserts of glossary terms and speaker profiles.
#include "commands/ai_subtitles/pipeline/pre_analysis_storage.hpp"

#include "commands/ai_subtitles/store/log_target.hpp"
#include "logger/log.hpp"
#include "utils/short_id.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Writes glossary items and speaker profiles to two tables, tagging each row with the id of its
// task group. Both functions take the same path: read the manager's clock, run one statement per
// item on a pool connection, and turn a database error into an ApiError. The placeholders are
// positional, so a change to a column list has to be matched by the argument order in the execute
// call.
constexpr std::string_view kInsertGlossaryTerm = R"(
                INSERT OR REPLACE INTO ai_glossary_terms
                (id, task_group_id, term, translation, keep_original, notes, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?)
                )";

// The first value is the profile's own id and the third its speaker_id, two separate fields. A row
// that replaces another takes all its columns from this statement, created_at included.
constexpr std::string_view kInsertSpeakerProfile = R"(
                INSERT OR REPLACE INTO ai_speaker_profiles
                (id, task_group_id, speaker_id, voice_description, role, gender, name, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?)
                )";

}  // namespace

std::expected<void, json::ApiError> save_glossary_terms(const TaskManager& manager, std::string_view group_id,
                                                        const std::vector<model::GlossaryItem>& glossary) {
  const std::int64_t now = manager.now();
  // An empty list runs no statement and still succeeds, logging a count of 0.
  for (const model::GlossaryItem& item : glossary) {
    auto inserted = manager.pool.run([&](database::Connection& connection) {
      return connection.execute(kInsertGlossaryTerm, item.id, group_id, item.term, item.translation, item.keep_original,
                                item.notes, now);
    });
    if (!inserted) return std::unexpected(task_error("DB_ERROR", "Failed to save glossary term: " + inserted.error()));
  }
  // Reached only when each insert succeeded. The count is of items, not rows: a later item that
  // replaces an earlier one is still counted.
  logger::info(log_target, "[Sub:Glossary] Saved {} terms for group {}", glossary.size(), utils::short_id(group_id));
  return {};
}

std::expected<void, json::ApiError> save_speaker_profiles(const TaskManager& manager, std::string_view group_id,
                                                          const std::vector<model::SpeakerProfile>& speakers) {
  const std::int64_t now = manager.now();
  for (const model::SpeakerProfile& speaker : speakers) {
    auto inserted = manager.pool.run([&](database::Connection& connection) {
      return connection.execute(kInsertSpeakerProfile, speaker.id, group_id, speaker.speaker_id,
                                speaker.voice_description, speaker.role, speaker.gender, speaker.name, now);
    });
    if (!inserted) {
      return std::unexpected(task_error("DB_ERROR", "Failed to save speaker profile: " + inserted.error()));
    }
  }
  logger::info(log_target, "[Sub:Speakers] Saved {} profiles for group {}", speakers.size(), utils::short_id(group_id));
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
