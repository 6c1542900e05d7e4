// The `generate_transcript` command: the segments of a ".verbose.json" file turned into a
// transcript by the transcript model chain and written as "<stem>.transcript.md" beside
// it. It answers with the file's path and text; it makes no task, row or event.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/model_call_env.hpp"
#include "json/api_response.hpp"
#include "json/cursor.hpp"
#include "json/reply_data.hpp"
#include "model/command_requests.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::video_transcript {

// "<stem>.transcript.md" in the folder of "<stem>.verbose.json" (the suffix compared
// byte for byte). A path without a usable last component is "Invalid verbose.json path";
// another name is "Transcript input must be a .verbose.json file". Touches no file.
std::expected<std::filesystem::path, std::string> transcript_path_for_verbose_json(const std::filesystem::path& path);

// A segment from an element with numeric "start" and "end" and a string "text"; none for
// any other element.
std::optional<model::SubtitleSegment> parse_verbose_segment_value(const json::Cursor& element);

// The usable elements of the top-level "segments" array, in file order; none without such
// an array.
std::vector<model::SubtitleSegment> collect_transcript_segments(const json::Cursor& root);

// The command body. A failure is the plain rejection text, without envelope or code.
std::expected<json::ApiResponse<json::GenerateTranscriptResponse>, std::string> generate_transcript(
    const model::GenerateTranscriptRequest& req, const ai_subtitles::ModelCallEnv& env = {});

}  // namespace vexorant::commands::video_transcript
