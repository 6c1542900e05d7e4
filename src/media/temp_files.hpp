// Where the temporary files of the media runs go and how a name is taken for one; the
// files themselves are `utils::TempFile`s, created exclusively and owned.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexorant::media {

// The system's temporary folder.
std::filesystem::path temp_folder();

// A fresh random version-4 UUID in lower-case hyphenated form.
std::expected<std::string, std::string> new_temp_id();

}  // namespace vexorant::media
