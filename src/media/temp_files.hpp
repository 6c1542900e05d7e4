// The temporary files of the media runs: where they go, how a name is taken for one, and
// their removal.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexorant::media {

// The system's temporary folder.
std::filesystem::path temp_folder();

// A fresh random version-4 UUID in lower-case hyphenated form.
std::expected<std::string, std::string> new_temp_id();

// Creates the file empty, readable and writable by this user only, and fails when
// anything (a file, a link) is already there. A tool then writes into a file that
// nobody else can have planted or read.
std::expected<void, std::string> reserve_temp_file(const std::filesystem::path& path);

// Removes the file; a failure is ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace vexorant::media
