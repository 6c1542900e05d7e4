// Output stems and free output names.
#include "commands/subtask_run/output_names.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "json/utf8.hpp"
#include "utils/path_presence.hpp"

namespace vexorant::commands::subtask_run {

// Derives the names of output files from an input path. The stem from `output_stem` is joined with
// a tail that carries the extension; `check_output_name_length` measures the longest form, and
// `unique_output_path` probes the folder for a free one. No file is created or reserved here, so
// an answer holds for the moment of the probe.
std::string output_stem(const std::filesystem::path& input) {
  const std::filesystem::path name = input.filename();
  if (name.empty() || name == "." || name == ".." || !json::utf8::is_valid(name.native())) return "output";
  std::string stem = name.stem().native();
  constexpr std::string_view kOrigin = ".origin";
  while (std::string_view(stem).ends_with(kOrigin)) stem.resize(stem.size() - kOrigin.size());
  return stem;
}

std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view tail, std::int64_t now_seconds) {
  for (int n = 0; n <= output_name_collision_limit; ++n) {
    // The first try has no number: with "clip.en.srt" and "clip(1).en.srt" present, n = 2 gives
    // "clip(2).en.srt".
    const std::string suffix = n == 0 ? std::string() : fmt::format("({})", n);
    std::filesystem::path candidate = folder / fmt::format("{}{}{}", stem, suffix, tail);
    if (!utils::is_present(candidate)) return candidate;
  }
  return folder / fmt::format("{}({}){}", stem, now_seconds, tail);
}

std::expected<void, std::string> check_output_name_length(const std::filesystem::path& folder, std::string_view stem,
                                                          std::string_view tail, std::int64_t now_seconds) {
  // A present-day Unix time has ten digits against four in "(1000)". Stem "clip", tail ".en.srt"
  // and time 1700000000 make 4 + 12 + 7 = 23 bytes.
  const std::string longest = fmt::format("{}({}){}", stem, std::max<std::int64_t>(now_seconds, 0), tail);
  // `pathconf` gives -1 both on an error and when there is no fixed limit; both take the fallback.
  // The limit counts bytes, so a letter outside ASCII uses more than one.
  const long reported = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // 255 bytes is the limit of the common Linux file systems, for a folder that gives none.
  const std::size_t limit = reported > 0 ? static_cast<std::size_t>(reported) : 255;
  if (longest.size() <= limit) return {};
  return std::unexpected(fmt::format("Output file name is too long ({} bytes, at most {})", longest.size(), limit));
}

}  // namespace vexorant::commands::subtask_run
