// The user-facing error record of a failed subtask, made from its worker's error text:
// the fixed codes of the media tools and of burn-in first, then the Gemini service states,
// then the provider decision turned into a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/subtask_error.hpp"

namespace vexorant::commands::error_handling {

struct TaskErrorInfo {
  std::string code;     // upper snake case
  std::string message;  // the whole error text, unchanged
  std::string user_message;
  std::vector<std::string> user_actions;
  std::optional<std::vector<model::FailedChunkInfo>> failed_chunks;  // never filled here
  std::optional<std::uint32_t> retry_attempts;
  bool is_recoverable = false;
  bool operator==(const TaskErrorInfo&) const = default;
};

// Never fails; every text, the empty one included, yields a record.
TaskErrorInfo classify_task_error(std::string_view error);

}  // namespace vexorant::commands::error_handling
