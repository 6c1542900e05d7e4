// Installation of a downloaded package on this system: the package is an installer
// program. It is checked against the update's key once more, written into a fresh private
// folder (0700) under the temporary directory, and started without arguments in that
// folder, in a session of its own that the program's end does not reach, and waited for
// (only the program itself, not what it leaves running). The folder
// is removed once the installer has ended, whatever its outcome; when the installer ends
// this program first, the start-up sweep of a later run leaves the folder alone while the
// installer, or anything it started, still runs from it or works in it. The running process is
// not ended here, so the update's before-exit hook is not run here either: after a
// successful hand-over the page restarts the application, and the hook runs at its exit.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/updater/updater.hpp"

namespace vexorant::commands::updater {

// Fails when the bytes do not verify (nothing is written or run then), the installer
// cannot be written or started, or it exits with a failure status.
std::expected<void, std::string> install_update(const FoundUpdate& update, std::string_view package);

}  // namespace vexorant::commands::updater
