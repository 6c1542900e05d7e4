// The process-wide table of running subtask executions. Each execution enters itself when
// it starts and leaves when it ends; stopping a task group signals every entry of that group
// through its one-slot cancel channel. A signal only asks: the execution and its workers look
// for it at their own check points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "runtime/cancel_signal.hpp"

namespace vexorant::commands::subtask_run {

struct CancellationEntry {
  std::string group_id;
  runtime::CancelSender sender;
  std::uint64_t serial = 0;  // which registration made the entry
};

class CancellationRegistry;

// A run's own entry in the registry, held for as long as the run goes on: the entry leaves
// when the object goes, so that no way out of a run can leave it behind. It removes only
// the entry it made, never a later run's of the same subtask.
class RegisteredRun {
 public:
  RegisteredRun(RegisteredRun&& other) noexcept;
  RegisteredRun& operator=(RegisteredRun&& other) noexcept;
  RegisteredRun(const RegisteredRun&) = delete;
  RegisteredRun& operator=(const RegisteredRun&) = delete;
  ~RegisteredRun();

  // The receiving side of the entry's channel, which the run checks; taken once.
  runtime::CancelReceiver take_cancel() { return std::move(cancel_); }

 private:
  friend class CancellationRegistry;
  RegisteredRun(CancellationRegistry& registry, std::string subtask_id, std::uint64_t serial,
                runtime::CancelReceiver cancel);

  CancellationRegistry* registry_;  // null once moved from
  std::string subtask_id_;
  std::uint64_t serial_;
  runtime::CancelReceiver cancel_;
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

  // The same entry, owned by the run that enters it (see `RegisteredRun`).
  std::optional<RegisteredRun> register_run(const std::string& subtask_id, const std::string& group_id);

  // Removes the entry, closing its channel; an unknown id changes nothing.
  void unregister_cancellation(const std::string& subtask_id);

  // Signals every entry of the group once and returns how many were signalled.
  std::size_t cancel_group_subtasks(std::string_view group_id);

  // Signals every entry, of whatever group, once: the process is about to end.
  std::size_t cancel_all_subtasks();

  std::size_t registered_subtask_count() const;

 private:
  friend class RegisteredRun;
  std::optional<std::pair<runtime::CancelReceiver, std::uint64_t>> enter(const std::string& subtask_id,
                                                                         const std::string& group_id);
  // Removes the entry only while it is still the one registration `serial` made.
  void leave(const std::string& subtask_id, std::uint64_t serial);
  void erase_logged(std::unordered_map<std::string, CancellationEntry>::iterator entry);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, CancellationEntry> entries_;
  std::uint64_t next_serial_ = 0;
};

// The check of a subtask's own receiver, without waiting: true when a signal was waiting
// (it is consumed, so the next check answers false) or the receiver fell behind; false
// when nothing waits or the registry's entry is gone.
bool is_cancel_requested(runtime::CancelReceiver& receiver);

}  // namespace vexorant::commands::subtask_run
