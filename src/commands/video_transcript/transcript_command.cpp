// The transcript command over a word-timed transcription file.
#include "commands/video_transcript/transcript_command.hpp"

#include <string_view>
#include <utility>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/subtask_run/text_files.hpp"
#include "commands/video_transcript/transcript_generation.hpp"
#include "commands/video_transcript/transcript_request.hpp"
#include "json/document.hpp"
#include "json/member_lookup.hpp"
#include "json/utf8.hpp"

namespace vexorant::commands::video_transcript {
namespace {

// Turns one word-timed JSON file into a Markdown transcript on disk. generate_transcript runs the
// steps in order: it derives the output path from the input name, reads and parses the file,
// collects the segments, fetches the key, calls the models and writes the result. Each step
// returns its error at once, so the checks that need no model call come before the one that does,
// and nothing is written unless every chunk succeeded. The helpers keep no state and can be called
// on their own.
constexpr std::string_view kVerboseSuffix = ".verbose.json";

// JSON writers may store a whole second as an integer, so 3 and 3.5 both count as times; a quoted
// "3.5" does not.
bool is_number(const json::Cursor& value) {
  const json::Kind kind = value.kind();
  return kind == json::Kind::unsigned_integer || kind == json::Kind::negative_integer || kind == json::Kind::floating;
}

}  // namespace

// Works on the path text alone. For example "/a/talk.verbose.json/." splits into "/", "a",
// "talk.verbose.json" and "."; the last is dropped and the answer is "/a/talk.transcript.md".
std::expected<std::filesystem::path, std::string> transcript_path_for_verbose_json(const std::filesystem::path& path) {
  // The last component that names something: trailing separators and "." do not count.
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  // What is left may still name no file: nothing at all, a parent reference, or just the root, as
  // with "/".
  if (parts.empty() || parts.back() == ".." || parts.back() == path.root_path() ||
      parts.back() == path.root_directory()) {
    return std::unexpected(std::string("Invalid verbose.json path"));
  }
  const std::string name = parts.back().native();
  if (!json::utf8::is_valid(name)) return std::unexpected(std::string("Invalid verbose.json path"));
  if (name.size() < kVerboseSuffix.size() || !std::string_view(name).ends_with(kVerboseSuffix)) {
    return std::unexpected(std::string("Transcript input must be a .verbose.json file"));
  }
  std::filesystem::path output;
  // The folder is rebuilt from the parts before the name, so the dropped trailing parts do not
  // come back. A bare file name has no such parts and gives a relative output path.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) output /= parts[i];
  output /= name.substr(0, name.size() - kVerboseSuffix.size()) + ".transcript.md";
  return output;
}

std::optional<model::SubtitleSegment> parse_verbose_segment_value(const json::Cursor& element) {
  const auto start = json::member(element, "start");
  const auto end = json::member(element, "end");
  const auto text = json::member(element, "text");
  // The presence tests must come first, since the kind tests dereference the optionals.
  if (!start || !end || !text || !is_number(*start) || !is_number(*end) || text->kind() != json::Kind::string) {
    return std::nullopt;
  }
  // The text is copied into the segment, which therefore does not depend on the parsed document.
  return model::SubtitleSegment{start->number(), end->number(), std::string(text->string())};
}

std::vector<model::SubtitleSegment> collect_transcript_segments(const json::Cursor& root) {
  std::vector<model::SubtitleSegment> segments;
  const auto list = json::member(root, "segments");
  if (!list || list->kind() != json::Kind::array) return segments;
  for (json::Cursor element : list->children()) {
    // An unusable element is skipped without an error, so one bad entry does not cost the rest of
    // the file.
    if (auto segment = parse_verbose_segment_value(element)) segments.push_back(std::move(*segment));
  }
  return segments;
}

std::expected<json::ApiResponse<json::GenerateTranscriptResponse>, std::string> generate_transcript(
    const model::GenerateTranscriptRequest& req, const ai_subtitles::ModelCallEnv& env) {
  auto output_path = transcript_path_for_verbose_json(req.verbose_json_path);
  if (!output_path) return std::unexpected(std::move(output_path.error()));

  auto text = subtask_run::read_text_file(req.verbose_json_path);
  if (!text) return std::unexpected("Failed to read verbose.json: " + text.error());
  // The file text stays in a local that outlives the document, because the parse borrows it rather
  // than taking it over.
  auto document = json::Document::parse_borrowed(*text);
  if (!document) return std::unexpected("Failed to parse verbose.json: " + document.error());
  const std::vector<model::SubtitleSegment> segments =
      collect_transcript_segments(json::Cursor(*document, document->root()));
  // Covers a missing "segments" member, one that is not an array, and an array without a usable
  // element alike. Without this stop the generation would return an empty text and an empty file
  // would be written.
  if (segments.empty()) return std::unexpected(std::string("No segments found in verbose.json"));

  const TranscriptRequest request = default_transcript_request();
  const std::optional<std::string> key = api_keys::read_api_key("gemini", env.keys);
  if (!key) return std::unexpected(std::string("Gemini API key not configured"));

  auto transcript = generate_transcript_from_segments(segments, request, *key, env);
  if (!transcript) return std::unexpected(std::move(transcript.error()));

  if (auto written = subtask_run::write_text_file(*output_path, *transcript); !written) {
    return std::unexpected("Failed to write transcript markdown: " + written.error());
  }
  // The transcript is moved into the answer only now, after the write that still needed it.
  return json::ApiResponse<json::GenerateTranscriptResponse>::ok(
      json::GenerateTranscriptResponse{subtask_run::path_text(*output_path), {std::move(*transcript)}});
}

}  // namespace vexorant::commands::video_transcript
