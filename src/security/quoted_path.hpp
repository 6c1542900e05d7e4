// A path in the quoted form of failure texts: between double quotes, with backslashes and
// double quotes inside it escaped by a backslash.
#pragma once

#include <filesystem>
#include <string>

namespace vexorant::security {

std::string quoted_path(const std::filesystem::path& path);

}  // namespace vexorant::security
