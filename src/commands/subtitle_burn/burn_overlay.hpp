// The working folder of one burn-in run: a fresh temporary folder holding "subtitle.ass"
// and a "fonts" folder with a copy of the chosen font, so that ffmpeg, started inside it,
// finds both under short relative names. The folder goes when the overlay is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/burn_in_options.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::subtitle_burn {

inline constexpr std::string_view burn_overlay_folder_prefix = "vexorant-subtitle-burn-";

struct BurnOverlay {
  std::filesystem::path work_dir;  // ffmpeg's working directory
  model::BurnInStyle style;        // with the resolved catalogue font
  std::optional<std::filesystem::path> fonts_dir;
  utils::TempFile temp_dir;  // the folder, with everything in it
};

// Lists the font catalogue, resolves the style's font, turns the subtitle file into the
// script (an ASS or SSA file is kept as it is unless `style_override_ass`) and copies the
// font. Whatever was created is removed again on failure.
std::expected<BurnOverlay, std::string> prepare_burn_overlay(std::string_view subtitle_path,
                                                             const model::BurnInOptions& options,
                                                             std::optional<std::uint32_t> video_width,
                                                             std::optional<std::uint32_t> video_height);

// Every character other than an ASCII letter, digit, "-", "." or "_" becomes "_".
std::string sanitize_font_file_name(std::string_view name);

}  // namespace vexorant::commands::subtitle_burn
