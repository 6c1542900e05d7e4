// The files at the edges of a burn-in subtask: which video and subtitle it works on, and a
// free name for the burned video that overwrites nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/burn_in_options.hpp"
#include "model/task_group.hpp"
#include "runtime/clock.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::subtitle_burn {

struct BurnInputPaths {
  std::string video_path;
  std::string subtitle_path;
  bool operator==(const BurnInputPaths&) const = default;
};

// The subtask's own paths, untrimmed; a blank subtitle path is taken from the output of the
// subtask it depends on. An input of another kind is "Failed to get subtitle burn-in input
// file paths"; a dependency without a subtitle output gives the task store's text.
std::expected<BurnInputPaths, std::string> resolve_burn_input_paths(const shell::AppHandle& app,
                                                                    const model::SubTask& subtask);

// "<stem>.burned.<ext>", else "<stem>.burned(1).<ext>" up to (999), else
// "<stem>.burned.<unix seconds>.<ext>", in the output folder when it is not blank (trimmed),
// else beside the video. Anything that exists under a name, folders too, takes it.
std::string pick_burn_output_path(std::string_view video_path, model::BurnInContainer container,
                                  const std::optional<std::string>& output_dir,
                                  const runtime::Clock& clock = runtime::system_clock());

// The container's file extension: "mp4", "mov" or "mkv".
std::string_view container_extension(model::BurnInContainer container);

}  // namespace vexorant::commands::subtitle_burn
