// The application data folder as the database start-up needs it: who finds it (the
// shell's path resolver, handed in) and creating it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vexorant::database {

// Gives the application data folder or the reason it cannot be found.
using DataDirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// Creates the folder with every missing parent; an existing folder is fine. The folder
// holds secrets, so when it is created here only its owner may enter it (0700).
// Error texts carry no path, since they end up in log lines.
std::expected<void, std::string> create_data_dir(const std::filesystem::path& folder);

}  // namespace vexorant::database
