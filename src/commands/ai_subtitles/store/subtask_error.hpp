// The stored error record of a failed or skipped subtask, made from its error text.
#pragma once

#include <string_view>

#include "model/subtask_error.hpp"

namespace vexorant::commands::ai_subtitles {

// The classification's code, sentence, actions and recoverability, with the text itself as
// `message`; `user_message` is always filled. Never fails.
model::SubTaskError subtask_error_from_message(std::string_view error);

}  // namespace vexorant::commands::ai_subtitles
