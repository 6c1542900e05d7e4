// The update that was downloaded but not yet installed: one process-wide value, managed
// by the shell, empty at start-up, never written to disk. Its lock is held only to
// compare, take, store or clear, never across a download or an installation, and those
// steps only move values, so no holder can fail while holding it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/updater/updater.hpp"

namespace vexorant::commands::updater {

struct PendingUpdate {
  // The found update as the check returned it: package address and signature, key,
  // proxy and before-exit hook.
  FoundUpdate update;
  // A copy of its version text, compared with later finds and with the version that
  // installation expects.
  std::string version;
  // The verified package bytes.
  std::string bytes;
};

class PendingUpdateState {
 public:
  // Whether an update of exactly this version text is pending.
  bool holds_version(std::string_view version) const;
  // Takes the pending update out, leaving the state empty.
  std::optional<PendingUpdate> take();
  // Replaces whatever is pending by `update`.
  void store(PendingUpdate update);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
};

// Drops the pending update and its bytes, if any.
void clear_pending_update(PendingUpdateState& state);

}  // namespace vexorant::commands::updater
