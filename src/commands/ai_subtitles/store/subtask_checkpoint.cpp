// Writing a translation checkpoint.
#include "commands/ai_subtitles/store/subtask_checkpoint.hpp"

namespace vexorant::commands::ai_subtitles {

std::expected<void, std::string> save_subtask_output(const TaskManager& manager, const std::string& subtask_id,
                                                     const model::TranslationProgress& progress) {
  const std::string text = model::serialize_translation_progress(progress);
  auto written = manager.pool.run([&](database::Connection& connection) {
    return connection.execute("UPDATE ai_subtasks SET output = ? WHERE id = ?", text, subtask_id);
  });
  if (!written) return std::unexpected("Failed to save progress: " + written.error());
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
