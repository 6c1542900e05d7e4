// Cancellation registry of running subtasks.
#include "commands/subtask_run/cancellation_registry.hpp"

#include "commands/subtask_run/log_target.hpp"
#include "logger/log.hpp"
#include "runtime/never_destroyed.hpp"

namespace vexorant::commands::subtask_run {

// Keeps a table from subtask id to the sending side of a cancel channel, all of it guarded by one
// mutex. A run comes in through `enter`, which hands back the receiver and a serial, and the
// caller gets either the bare receiver or a `RegisteredRun` that leaves by itself. Cancelling only
// sends signals; an entry stays until its run leaves or it is unregistered by id. Entering,
// leaving and signalling exclude one another, so a cancel works on a table that does not change
// under it.
CancellationRegistry& CancellationRegistry::global() {
  // Executions may still leave it while the process shuts down.
  static runtime::NeverDestroyed<CancellationRegistry> registry;
  return *registry;
}

RegisteredRun::RegisteredRun(CancellationRegistry& registry, std::string subtask_id, std::uint64_t serial,
                             runtime::CancelReceiver cancel)
    : registry_(&registry), subtask_id_(std::move(subtask_id)), serial_(serial), cancel_(std::move(cancel)) {}

// The source's registry pointer becomes null, so its destructor does nothing and the entry is left
// once, by the new owner.
RegisteredRun::RegisteredRun(RegisteredRun&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      subtask_id_(std::move(other.subtask_id_)),
      serial_(other.serial_),
      cancel_(std::move(other.cancel_)) {}

RegisteredRun& RegisteredRun::operator=(RegisteredRun&& other) noexcept {
  if (this != &other) {
    // The entry held so far has to leave before its id and serial are overwritten; otherwise it
    // would stay in the table with no owner and block its subtask id.
    if (registry_ != nullptr) registry_->leave(subtask_id_, serial_);
    registry_ = std::exchange(other.registry_, nullptr);
    subtask_id_ = std::move(other.subtask_id_);
    serial_ = other.serial_;
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

// The pointer does not own the registry, so the registry must outlive every run registered in it.
RegisteredRun::~RegisteredRun() {
  if (registry_ != nullptr) registry_->leave(subtask_id_, serial_);
}

std::optional<std::pair<runtime::CancelReceiver, std::uint64_t>> CancellationRegistry::enter(
    const std::string& subtask_id, const std::string& group_id) {
  auto [sender, receiver] = runtime::cancel_channel();
  std::lock_guard lock(mutex_);
  // Counted before the insertion, so a refused attempt uses up a number too: if the first run gets
  // 1 and a second is refused with 2, the next to enter gets 3. No two entries share a serial.
  const std::uint64_t serial = ++next_serial_;
  // `try_emplace` leaves the table alone when the id is taken, so the earlier run keeps its sender
  // and the channel just made is dropped.
  if (!entries_.try_emplace(subtask_id, CancellationEntry{group_id, std::move(sender), serial}).second) {
    logger::warn(log_target, "[Sub:Pool] Subtask {} is still registered by a run that has not ended", subtask_id);
    return std::nullopt;
  }
  logger::debug(log_target, "[Sub:Pool] Subtask {} registered for cancellation", subtask_id);
  return std::pair{std::move(receiver), serial};
}

// The serial is dropped here, so the entry has no owner that removes it: the caller must end it
// with `unregister_cancellation`.
std::optional<runtime::CancelReceiver> CancellationRegistry::register_cancellation(const std::string& subtask_id,
                                                                                   const std::string& group_id) {
  auto entered = enter(subtask_id, group_id);
  if (!entered) return std::nullopt;
  return std::move(entered->first);
}

std::optional<RegisteredRun> CancellationRegistry::register_run(const std::string& subtask_id,
                                                                const std::string& group_id) {
  auto entered = enter(subtask_id, group_id);
  if (!entered) return std::nullopt;
  return RegisteredRun(*this, subtask_id, entered->second, std::move(entered->first));
}

// The caller must hold `mutex_`. The line is logged before the erase because the id it prints
// lives in the entry.
void CancellationRegistry::erase_logged(std::unordered_map<std::string, CancellationEntry>::iterator entry) {
  logger::debug(log_target, "[Sub:Pool] Subtask {} unregistered", entry->first);
  entries_.erase(entry);
}

void CancellationRegistry::unregister_cancellation(const std::string& subtask_id) {
  std::lock_guard lock(mutex_);
  if (auto entry = entries_.find(subtask_id); entry != entries_.end()) erase_logged(entry);
}

// The serial guards a later run under the same id. If entry 1 was unregistered by id and a new run
// entered as 2, the first run's `leave` finds serial 2 and removes nothing.
void CancellationRegistry::leave(const std::string& subtask_id, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  if (auto entry = entries_.find(subtask_id); entry != entries_.end() && entry->second.serial == serial) {
    erase_logged(entry);
  }
}

// Looks through the whole table, as entries are keyed by subtask and not by group. Signalled
// entries stay, so a second call before the runs leave signals and counts them again.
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
  // Read under the same lock as the sends, so the count is the number of entries signalled.
  return entries_.size();
}

std::size_t CancellationRegistry::registered_subtask_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool is_cancel_requested(runtime::CancelReceiver& receiver) { return receiver.check(); }

}  // namespace vexorant::commands::subtask_run
