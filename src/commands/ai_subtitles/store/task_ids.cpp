// Task ids are random UUIDs.
#include "commands/ai_subtitles/store/task_ids.hpp"

#include "utils/random_uuid.hpp"

namespace vexorant::commands::ai_subtitles {

std::expected<std::string, std::string> new_task_id() { return utils::random_uuid(); }

}  // namespace vexorant::commands::ai_subtitles
