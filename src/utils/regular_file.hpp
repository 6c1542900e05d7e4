// Files a user names (a subtitle file, a transcript, a media file) taken as regular files
// only, links followed. Anything else at such a path fails at once: a FIFO would block the
// open, or the read, until some other program writes into it, and a device such as
// /dev/zero never ends, so reading either would hold the command, or fill the memory,
// without end.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexorant::utils {

// The reason given for a path that names something other than a regular file, in the
// form of the system's reasons ("No such file or directory").
inline constexpr std::string_view not_a_regular_file = "Not a regular file";

// Whether the path names a regular file, links followed.
bool is_regular_file(const std::filesystem::path& path);

// The whole file, opened without waiting for a writer and read only once it shows itself
// a regular file. Errors: the system's reason ("Is a directory" for a folder), or
// `not_a_regular_file`.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace vexorant::utils
