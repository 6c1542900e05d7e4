// Input paths and the output file name of a burn-in.
#include "commands/subtitle_burn/burn_paths.hpp"

#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "commands/ai_subtitles/store/input_subtitle.hpp"
#include "json/utf8.hpp"
#include "runtime/clock.hpp"
#include "utils/path_presence.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

std::filesystem::path output_folder(const std::filesystem::path& video, const std::optional<std::string>& output_dir) {
  if (output_dir && !utils::is_blank(*output_dir)) {
    return std::filesystem::path(std::string(utils::trim_white_space(*output_dir)));
  }
  // Without a file name, as in an empty path or "clips/", the current directory is used. A bare
  // "clip.mp4" instead gives an empty parent, and a name joined to that is again relative to the
  // current directory.
  if (video.empty() || !video.has_filename()) return ".";
  return video.parent_path();
}

std::string stem_of(const std::filesystem::path& video) {
  const std::string name = video.filename().string();
  if (name.empty() || name == "." || name == "..") return "video";
  // Only the last extension goes: "talk.v2.mp4" gives "talk.v2".
  const std::string stem = video.stem().string();
  return json::utf8::is_valid(stem) ? stem : "video";
}

}  // namespace

std::string_view container_extension(model::BurnInContainer container) {
  // With no `default`, compilers can warn when a new container is missing here; mp4 leaves the
  // switch and shares the final return.
  switch (container) {
    case model::BurnInContainer::mov:
      return "mov";
    case model::BurnInContainer::mkv:
      return "mkv";
    case model::BurnInContainer::mp4:
      break;
  }
  return "mp4";
}

std::expected<BurnInputPaths, std::string> resolve_burn_input_paths(const shell::AppHandle& app,
                                                                    const model::SubTask& subtask) {
  // Null both when the subtask has no input and when the input is of another kind, so one check
  // serves both.
  const auto* input = subtask.input ? std::get_if<model::SubtitleBurnInput>(&*subtask.input) : nullptr;
  if (input == nullptr) return std::unexpected(std::string("Failed to get subtitle burn-in input file paths"));
  BurnInputPaths paths{input->video_path, input->subtitle_path};
  // Only the subtitle can be inherited; a blank video path is returned as it is.
  if (!utils::is_blank(paths.subtitle_path)) return paths;
  auto earlier = ai_subtitles::resolve_input_subtitle_path(app, subtask);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  paths.subtitle_path = std::move(earlier->srt_path);
  return paths;
}

std::string pick_burn_output_path(std::string_view video_path, model::BurnInContainer container,
                                  const std::optional<std::string>& output_dir, const runtime::Clock& clock) {
  const std::filesystem::path video{std::string(video_path)};
  const std::filesystem::path folder = output_folder(video, output_dir);
  const std::string stem = stem_of(video);
  const std::string_view extension = container_extension(container);
  // With "clip.burned.mp4" and "clip.burned(1).mp4" present, n = 2 gives "clip.burned(2).mp4".
  // After 1000 taken names the clock's seconds make the name.
  for (int n = 0; n <= 999; ++n) {
    const std::string counter = n == 0 ? std::string() : fmt::format("({})", n);
    const std::filesystem::path candidate = folder / fmt::format("{}.burned{}.{}", stem, counter, extension);
    if (!utils::is_present(candidate)) return candidate.string();
  }
  return (folder / fmt::format("{}.burned.{}.{}", stem, runtime::unix_now(clock), extension)).string();
}

}  // namespace vexorant::commands::subtitle_burn
