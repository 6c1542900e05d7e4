// File-name extensions.
#include "commands/subtitle_burn/file_extension.hpp"

#include <filesystem>

#include "json/utf8.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

std::optional<std::string> lowered_file_extension(std::string_view path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // A path that ends in a slash has an empty file name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // The last full stop counts, so "a.en.SRT" gives "srt", while ".srt" is a name without an
  // extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  // Only the extension is checked; broken bytes earlier in the name do not matter.
  if (!json::utf8::is_valid(extension)) return std::nullopt;
  return utils::to_ascii_lower(extension);
}

}  // namespace vexorant::commands::subtitle_burn
