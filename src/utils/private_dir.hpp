// Folders of the application data folder, which hold the user's tasks, logs and keys: each
// one this process creates is its owner's alone (0700) from the moment it exists, whichever
// part of the program gets there first.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexorant::utils {

// Creates `folder` with mode 0700 when it is missing; its missing parents are made as the
// umask gives, since they are not the application's. An existing folder is fine and keeps
// its mode. Fails with the system's error text (no path: these texts reach log lines).
std::expected<void, std::string> create_private_dir(const std::filesystem::path& folder);

}  // namespace vexorant::utils
