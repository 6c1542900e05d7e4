/*
 * Turns the plain error text of a failed subtask into the record stored with it. The classifier
 * derives the code, the user's message and actions and whether a retry can help from the text
 * alone, and the original text is kept beside them.
 */
#include "commands/ai_subtitles/store/subtask_error.hpp"

#include <string>
#include <utility>

#include "commands/error_handling/task_error.hpp"

namespace vexorant::commands::ai_subtitles {

model::SubTaskError subtask_error_from_message(std::string_view error) {
  error_handling::TaskErrorInfo info = error_handling::classify_task_error(error);
  // The retry count is the classifier's own business and is not stored.
  return model::SubTaskError{.code = std::move(info.code),
                             .message = std::string(error),
                             .user_message = std::move(info.user_message),
                             .user_actions = std::move(info.user_actions),
                             .is_recoverable = info.is_recoverable,
                             .failed_chunks = std::nullopt};
}

}  // namespace vexorant::commands::ai_subtitles
