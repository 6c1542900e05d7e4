// Folders of the application data folder and of the cache folder, which hold the user's
// tasks, logs and keys and what the program learned: each one this process creates is its
// owner's alone (0700) from the moment it exists, whichever part of the program gets there
// first, and one that is already there is used only when it is this user's alone too.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "utils/file_descriptor.hpp"

namespace vexorant::utils {

// Creates `folder` with mode 0700 when it is missing; its missing parents are made as the
// umask gives, since they are not the application's. An existing folder keeps its mode,
// but is refused when it is a link (to wherever another user or the user's own documents
// are), not a folder, another user's, or writable by anyone else: what the program keeps
// there could then be read, planted or replaced by someone else. Fails with the system's
// error text or the reason (no path: these texts reach log lines).
std::expected<void, std::string> create_private_dir(const std::filesystem::path& folder);

// The same, and the folder opened (O_PATH is not enough for `openat` of files below, so
// it is opened for reading), so that what was checked is what the caller then works in
// even when a name on its path is changed afterwards.
std::expected<FileDescriptor, std::string> open_private_dir(const std::filesystem::path& folder);

}  // namespace vexorant::utils
