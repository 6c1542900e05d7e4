// How a media path is handed to ffmpeg and ffprobe: as "file:" and the absolute path, so
// that a name beginning with "-" or looking like a protocol ("http:", "concat:") is
// always read as the local file it is.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::media {

std::string media_tool_path_argument(std::string_view path);

}  // namespace vexorant::media
