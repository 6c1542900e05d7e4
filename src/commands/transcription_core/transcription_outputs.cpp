// Naming and writing a transcription's files.
#include "commands/transcription_core/transcription_outputs.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/free_value.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "runtime/clock.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// Chooses the folder, stem and free names for a transcript's files and builds the JSON document in
// memory, leaving the writing to the caller. The folder and stem are worked out first, then fed to
// the search for free names, which tries 1001 suffixes before it turns to the clock.
constexpr int kLastCounter = 1000;

bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  // A lookup that fails counts as not taken, so a folder that cannot be examined gets the first
  // name at once and any trouble is left to the write.
  return std::filesystem::exists(path, ec) && !ec;
}

OutputNames names_with_suffix(const std::filesystem::path& folder, std::string_view stem, std::string_view suffix) {
  // With stem "talk" and suffix "(2)" the names are "talk.origin(2).srt" and
  // "talk.origin(2).verbose.json".
  return {folder / fmt::format("{}.origin{}.srt", stem, suffix),
          folder / fmt::format("{}.origin{}.verbose.json", stem, suffix)};
}

}  // namespace

std::filesystem::path transcription_output_folder(const std::optional<std::filesystem::path>& output_dir,
                                                  const std::filesystem::path& input) {
  if (output_dir) return *output_dir;
  // A bare "talk.mp4" has an empty parent and goes on to the current folder.
  if (std::filesystem::path parent = input.parent_path(); !parent.empty()) return parent;
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : current;
}

std::string transcription_stem(const std::filesystem::path& input) {
  const std::filesystem::path name = input.filename();
  const std::string stem = name.stem().string();
  // A path ending in a slash has an empty name. UTF-8 is checked on the whole name, so bad bytes
  // in the extension alone also give the fallback.
  if (name.empty() || name == "." || name == ".." || stem.empty() || !json::utf8::is_valid(name.string())) {
    return "transcription";
  }
  return stem;
}

OutputNames choose_output_names(const std::filesystem::path& folder, std::string_view stem,
                                const runtime::Clock& clock) {
  for (int counter = 0; counter <= kLastCounter; ++counter) {
    const std::string suffix = counter == 0 ? std::string() : fmt::format("({})", counter);
    OutputNames names = names_with_suffix(folder, stem, suffix);
    // Both must be free, so the pair shares one suffix: if only "talk.origin.srt" exists, the JSON
    // moves to "(1)" as well.
    if (!taken(names.srt) && !taken(names.verbose_json)) return names;
  }
  return names_with_suffix(folder, stem, fmt::format("({})", runtime::unix_now(clock)));
}

std::string verbose_json_document(const std::optional<std::string>& language,
                                  const std::vector<model::SubtitleSegment>& segments, std::string_view full_text,
                                  const std::vector<model::WhisperWord>& words) {
  nlohmann::json document = nlohmann::json::object();
  document["language"] = language ? nlohmann::json(*language) : nlohmann::json(nullptr);
  document["segments"] = model::subtitle_segment_to_value(segments);
  document["text"] = std::string(utils::trim_white_space(full_text));
  if (!words.empty()) document["words"] = model::whisper_word_to_value(words);
  json::Writer writer(json::Layout::indented);
  json::write_free_value(writer, document);
  return writer.take();
}

}  // namespace vexorant::commands::transcription_core
