// The file work of burn-in that runs on the runtime's blocking pool while the caller
// waits: whole-file UTF-8 reads, writes and copies (folders are made by the task
// store's `ensure_output_folder`). Each answers with
// success or nothing; the system's error is never passed on, since no burn-in text
// carries it. Work the pool refuses or loses counts as a failure.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/runtime.hpp"

namespace vexorant::commands::subtitle_burn {

// The result of `work` run on the blocking pool, or none when it ended abnormally.
template <class F>
auto run_blocking(F&& work) -> std::optional<std::invoke_result_t<std::decay_t<F>>> {
  try {
    return runtime::spawn_blocking(std::forward<F>(work)).get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The whole file when it is a regular file (links followed), can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);
bool write_whole_file(const std::filesystem::path& path, std::string_view content);
// Copies a file (links followed), replacing nothing: the target must not exist yet.
bool copy_one_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the path names an existing regular file, links followed.
bool is_existing_file(const std::filesystem::path& path);

}  // namespace vexorant::commands::subtitle_burn
