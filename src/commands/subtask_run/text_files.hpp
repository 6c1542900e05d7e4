// Whole-file text work of the subtask bodies and the transcript command, run on the
// runtime's blocking pool while the caller waits. Failures carry the system's reason
// ("No such file or directory"), for the caller to put into its own message.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexorant::commands::subtask_run {

// The whole file, which must be a regular file (links followed: a FIFO or a device is
// "Not a regular file" at once); bytes that are not UTF-8 are "stream did not contain
// valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Creates the file or replaces it whole, in one step once the content is on disk; on a
// failure nothing is left, and a file that was there before stays as it was.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view content);

// The path as text, with what is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vexorant::commands::subtask_run
