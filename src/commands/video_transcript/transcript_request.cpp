// The default transcript settings.
#include "commands/video_transcript/transcript_request.hpp"

namespace vexorant::commands::video_transcript {

TranscriptRequest default_transcript_request() { return TranscriptRequest{"Video Transcript", {}, "auto"}; }

}  // namespace vexorant::commands::video_transcript
