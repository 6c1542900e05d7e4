// The settings of one transcript job. Only the language reaches the model; the title and
// the speaker names travel with the request for the callers' own use.
#pragma once

#include <string>
#include <vector>

namespace vexorant::commands::video_transcript {

struct TranscriptRequest {
  std::string title;
  std::vector<std::string> speaker_names;
  // Empty or "auto" (any ASCII case) keeps the source language; anything else asks for a
  // translation into that language.
  std::string language;
  bool operator==(const TranscriptRequest&) const = default;
};

// Title "Video Transcript", no speaker names, language "auto".
TranscriptRequest default_transcript_request();

}  // namespace vexorant::commands::video_transcript
