// The process-wide table of running subtask executions. Each execution enters itself when
// it starts and leaves when it ends; stopping a task group signals every entry of that group
// through its one-slot cancel channel. A signal only asks: the execution and its workers look
// for it at their own check points.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/cancel_signal.hpp"

namespace vexorant::commands::subtask_run {

struct CancellationEntry {
  std::string group_id;
  runtime::CancelSender sender;
};

class CancellationRegistry {
 public:
  // The one registry of the process, made on first use and never cleared as a whole.
  static CancellationRegistry& global();

  // Enters a subtask and returns the receiving side of its new channel. An entry already
  // under the same id belongs to a run that has not ended yet: it is kept, so that a group
  // cancel still reaches that run, and nothing is returned.
  std::optional<runtime::CancelReceiver> register_cancellation(const std::string& subtask_id,
                                                               const std::string& group_id);

  // Removes the entry, closing its channel; an unknown id changes nothing.
  void unregister_cancellation(const std::string& subtask_id);

  // Signals every entry of the group once and returns how many were signalled.
  std::size_t cancel_group_subtasks(std::string_view group_id);

  // Signals every entry, of whatever group, once: the process is about to end.
  std::size_t cancel_all_subtasks();

  std::size_t registered_subtask_count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CancellationEntry> entries_;
};

// The check of a subtask's own receiver, without waiting: true when a signal was waiting
// (it is consumed, so the next check answers false) or the receiver fell behind; false
// when nothing waits or the registry's entry is gone.
bool is_cancel_requested(runtime::CancelReceiver& receiver);

}  // namespace vexorant::commands::subtask_run
