// Names of the files a subtask writes beside its input: the input's stem, and the first
// name of a series ("clip.en.srt", "clip(1).en.srt", ...) that is not taken yet.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexorant::commands::subtask_run {

// Candidates tried before the name falls back to the time.
inline constexpr int output_name_collision_limit = 1000;

// The file name without its last extension, every trailing ".origin" removed (so
// "clip.origin.srt" and "clip.srt" both give "clip"); "output" when the path names no
// file or its name is not UTF-8.
std::string output_stem(const std::filesystem::path& input);

// `folder` / stem + suffix + tail for the first suffix of "", "(1)" ... "(1000)" under
// which nothing exists yet; when all are taken, the suffix "(now)" with the given Unix
// time, untested.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view tail, std::int64_t now_seconds);

// Nothing when every name `unique_output_path` can give for this stem and tail (the
// longest has the time suffix) fits in one file name of the folder's file system, so that
// a run can refuse a name before it pays for its work. Else "Output file name is too long
// ({n} bytes, at most {limit})".
std::expected<void, std::string> check_output_name_length(const std::filesystem::path& folder, std::string_view stem,
                                                          std::string_view tail, std::int64_t now_seconds);

}  // namespace vexorant::commands::subtask_run
