// The media tools' form of a path argument.
#include "media/media_tool_paths.hpp"

#include <filesystem>
#include <system_error>

namespace vexorant::media {

std::string media_tool_path_argument(std::string_view path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) absolute = std::filesystem::path(path);
  return "file:" + absolute.string();
}

}  // namespace vexorant::media
