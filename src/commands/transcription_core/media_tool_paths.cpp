/*
 * Builds a file argument for the media tools: an absolute path behind "file:", so ffmpeg reads no
 * colon in a name as a protocol.
 */
#include "commands/transcription_core/media_tool_paths.hpp"

#include <filesystem>
#include <system_error>

namespace vexorant::commands::transcription_core {

std::string media_tool_path_argument(std::string_view path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  // Falls back to the path as given.
  if (ec) absolute = std::filesystem::path(path);
  return "file:" + absolute.string();
}

}  // namespace vexorant::commands::transcription_core
