// The retired refine command.
#include "commands/subtitle_refine/retired_refine_command.hpp"

#include "commands/subtitle_refine/log_target.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_refine {

// The parameter has no name because nothing in the request is read. The error constant is a
// string_view, so it is copied into the std::string that the result type carries.
std::expected<void, std::string> refine_subtitles(const model::RefineSubtitlesRequest&) {
  logger::warn(log_target,
               "[Refine] DEPRECATED: refine_subtitles command is deprecated. Use TranscribeWithRefine workflow "
               "instead.");
  return std::unexpected(std::string(refine_subtitles_deprecated_error));
}

}  // namespace vexorant::commands::subtitle_refine
