// Task ids are random UUIDs; log lines show their first characters.
#include "commands/ai_subtitles/store/task_ids.hpp"

#include "utils/random_uuid.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::ai_subtitles {

std::expected<std::string, std::string> new_task_id() { return utils::random_uuid(); }

std::string_view short_id(std::string_view id) { return utils::first_characters(id, 8); }

}  // namespace vexorant::commands::ai_subtitles
