// Output stems and free output names.
#include "commands/subtask_run/output_names.hpp"

#include <fmt/format.h>

#include "json/utf8.hpp"
#include "utils/path_presence.hpp"

namespace vexorant::commands::subtask_run {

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
    const std::string suffix = n == 0 ? std::string() : fmt::format("({})", n);
    std::filesystem::path candidate = folder / fmt::format("{}{}{}", stem, suffix, tail);
    if (!utils::is_present(candidate)) return candidate;
  }
  return folder / fmt::format("{}({}){}", stem, now_seconds, tail);
}

}  // namespace vexorant::commands::subtask_run
