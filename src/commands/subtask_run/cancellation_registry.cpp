// Cancellation registry of running subtasks.
#include "commands/subtask_run/cancellation_registry.hpp"

#include "commands/subtask_run/log_target.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtask_run {

CancellationRegistry& CancellationRegistry::global() {
  // Never destroyed: executions may still leave it while the process shuts down.
  static auto* const registry = new CancellationRegistry();
  return *registry;
}

std::optional<runtime::CancelReceiver> CancellationRegistry::register_cancellation(const std::string& subtask_id,
                                                                                   const std::string& group_id) {
  auto [sender, receiver] = runtime::cancel_channel();
  std::lock_guard lock(mutex_);
  if (!entries_.try_emplace(subtask_id, CancellationEntry{group_id, std::move(sender)}).second) {
    logger::warn(log_target, "[Sub:Pool] Subtask {} is still registered by a run that has not ended", subtask_id);
    return std::nullopt;
  }
  logger::debug(log_target, "[Sub:Pool] Subtask {} registered for cancellation", subtask_id);
  return std::move(receiver);
}

void CancellationRegistry::unregister_cancellation(const std::string& subtask_id) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(subtask_id) > 0) {
    logger::debug(log_target, "[Sub:Pool] Subtask {} unregistered", subtask_id);
  }
}

std::size_t CancellationRegistry::cancel_group_subtasks(std::string_view group_id) {
  std::lock_guard lock(mutex_);
  std::size_t signalled = 0;
  for (auto& [id, entry] : entries_) {
    if (entry.group_id == group_id) {
      // A send to a channel whose receivers are gone is lost, and still counted.
      entry.sender.send();
      ++signalled;
    }
  }
  if (signalled > 0) {
    logger::info(log_target, "[Sub:Cancel] Group {} - {} subtask(s) cancelled", group_id, signalled);
  }
  return signalled;
}

std::size_t CancellationRegistry::cancel_all_subtasks() {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : entries_) entry.sender.send();
  if (!entries_.empty()) logger::info(log_target, "[Sub:Cancel] {} running subtask(s) cancelled", entries_.size());
  return entries_.size();
}

std::size_t CancellationRegistry::registered_subtask_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool is_cancel_requested(runtime::CancelReceiver& receiver) { return receiver.check(); }

}  // namespace vexorant::commands::subtask_run
