// The per-user cache folder of an application: derived data the program can always make
// again (what it learned about a tool binary, say), kept apart from the user's own data.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vexorant::utils {

// $XDG_CACHE_HOME/<identifier>, or ~/.cache/<identifier> when XDG_CACHE_HOME is unset or
// not absolute (relative values are invalid by the base-directory rules); none without a
// home folder. Nothing is created.
std::optional<std::filesystem::path> user_cache_dir(std::string_view identifier);

}  // namespace vexorant::utils
