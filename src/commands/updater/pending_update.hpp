// The update that was downloaded but not yet installed: one process-wide value, managed
// by the shell, empty at start-up.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexorant::commands::updater {

struct PendingUpdate {
  // The found update's version text, compared with later finds and with the version
  // that installation expects.
  std::string version;
  // The verified package bytes.
  std::vector<std::uint8_t> bytes;
};

struct PendingUpdateState {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
};

// Drops the pending update and its bytes, if any.
void clear_pending_update(PendingUpdateState& state);

}  // namespace vexorant::commands::updater
