// The files a plain transcription leaves: where they go, what they are named (a counter
// keeps earlier results), the ".verbose.json" document, and the writes themselves.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::transcription_core {

struct TranscriptionFiles {
  std::filesystem::path srt_path;
  std::filesystem::path verbose_json_path;
  std::optional<std::filesystem::path> vtt_path;  // present when that file was written
  std::optional<std::filesystem::path> txt_path;
};

// The given folder; else the input's folder; else the current folder; else the empty
// path, so that the names stay relative.
std::filesystem::path transcription_output_folder(const std::optional<std::filesystem::path>& output_dir,
                                                  const std::filesystem::path& input);

// The input's name without its last extension, or "transcription" when it has no name
// or the name is not UTF-8.
std::string transcription_stem(const std::filesystem::path& input);

struct OutputNames {
  std::filesystem::path srt;
  std::filesystem::path verbose_json;
};

// "<stem>.origin<suffix>.srt" and "<stem>.origin<suffix>.verbose.json" with the first
// suffix of "", "(1)" ... "(1000)" for which neither exists; past that the suffix holds
// the current Unix time.
OutputNames choose_output_names(const std::filesystem::path& folder, std::string_view stem,
                                const runtime::Clock& clock);

// The document pretty-printed with two spaces, members in name order: "language" (null
// when none was asked for), "segments", "text" (trimmed) and "words" (left out when
// there are none).
std::string verbose_json_document(const std::optional<std::string>& language,
                                  const std::vector<model::SubtitleSegment>& segments, std::string_view full_text,
                                  const std::vector<model::WhisperWord>& words);

}  // namespace vexorant::commands::transcription_core
