// Where the running program is: its executable file and the current directory.
#pragma once

#include <filesystem>
#include <optional>

namespace vexorant::utils {

// The full path of the running program file, links resolved; none when the system
// cannot tell.
std::optional<std::filesystem::path> executable_path();
// The current directory of the process; none when it is gone or unreadable.
std::optional<std::filesystem::path> working_folder();

}  // namespace vexorant::utils
