// Writing a translation checkpoint.
#include "commands/ai_subtitles/store/subtask_checkpoint.hpp"

#include <cstdint>

#include "commands/ai_subtitles/store/stored_write.hpp"
#include "utils/short_id.hpp"

namespace vexorant::commands::ai_subtitles {

std::expected<void, std::string> save_subtask_output(const TaskManager& manager, const std::string& subtask_id,
                                                     const model::TranslationProgress& progress, std::stop_token stop) {
  // Serialised once before the waiting starts, so that every try stores the same text.
  const std::string text = model::serialize_translation_progress(progress);
  auto written = write_until_stored(
      utils::short_id(subtask_id), "the translation checkpoint",
      [&]() -> std::expected<std::int64_t, std::string> {
        return manager.pool.run([&](database::Connection& connection) {
          // There is no condition on the status, unlike in the phase write, so a checkpoint must
          // not be saved after the completion write: it would replace the final output.
          return connection.execute("UPDATE ai_subtasks SET output = ? WHERE id = ?", text, subtask_id);
        });
      },
      std::move(stop));
  // Also the result when `stop` ended the waiting; the database's text then follows the prefix.
  if (!written) return std::unexpected("Failed to save progress: " + written.error());
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
