// Writing a transcript with Gemini: the cues cut into hour chunks, each chunk's prompt
// sent through the transcript model chain (three attempts per model), each reply checked
// and cleaned, the chunk texts joined with one blank line between them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ai_subtitles/store/model_call_env.hpp"
#include "commands/video_transcript/transcript_request.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::video_transcript {

// The cleaned text of one chunk from the first model of the chain whose reply passes the
// check, or "Chunk {c}/{t} failed after trying all {m} models:\n" and one line per model
// with its last error. `chunk_index` (from 0) and `chunk_count` serve the log lines and
// that text only.
std::expected<std::string, std::string> generate_video_transcript(std::string_view prompt, std::string_view api_key,
                                                                  std::size_t chunk_index, std::size_t chunk_count,
                                                                  const ai_subtitles::ModelCallEnv& env = {});

// The chunks in order, one after another; the first chunk error ends the job with its
// text. Only the request's language is read. No segment gives the empty text and no
// request.
std::expected<std::string, std::string> generate_transcript_from_segments(
    const std::vector<model::SubtitleSegment>& segments, const TranscriptRequest& request, std::string_view api_key,
    const ai_subtitles::ModelCallEnv& env = {});

// The transcript subtask's generation: the stored Gemini key ("Gemini API key not
// configured" without one), then the default settings with `language`.
std::expected<std::string, std::string> generate_transcript_text(const std::vector<model::SubtitleSegment>& cues,
                                                                 std::string_view language,
                                                                 const ai_subtitles::ModelCallEnv& env = {});

}  // namespace vexorant::commands::video_transcript
