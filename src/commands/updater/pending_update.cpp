// Pending-update state. Values leave the lock before they are destroyed, so that freeing
// a package never happens while the lock is held.
#include "commands/updater/pending_update.hpp"

namespace vexorant::commands::updater {

bool PendingUpdateState::holds_version(std::string_view version) const {
  std::lock_guard lock(mutex_);
  return pending_ && pending_->version == version;
}

std::optional<PendingUpdate> PendingUpdateState::take() {
  std::optional<PendingUpdate> taken;
  std::lock_guard lock(mutex_);
  taken.swap(pending_);
  return taken;
}

void PendingUpdateState::store(PendingUpdate update) {
  std::optional<PendingUpdate> replaced(std::move(update));
  std::lock_guard lock(mutex_);
  replaced.swap(pending_);
}

void PendingUpdateState::clear() {
  std::optional<PendingUpdate> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(pending_);
}

void clear_pending_update(PendingUpdateState& state) { state.clear(); }

}  // namespace vexorant::commands::updater
