// Pending-update state.
#include "commands/updater/pending_update.hpp"

namespace vexorant::commands::updater {

void clear_pending_update(PendingUpdateState& state) {
  std::optional<PendingUpdate> dropped;
  {
    std::lock_guard lock(state.mutex);
    dropped.swap(state.pending);
  }
  // The package bytes are freed here, outside the lock.
}

}  // namespace vexorant::commands::updater
