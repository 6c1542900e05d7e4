// Splitting the plain texts that burn-in reads (subtitle files, ffmpeg's listings); views
// point into the text they were cut from.
#pragma once

#include <string_view>
#include <vector>

namespace vexorant::commands::subtitle_burn {

// The slices between separators; the text after the last separator is a slice too, so
// the empty text gives one empty slice.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator);

// The non-empty slices between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace vexorant::commands::subtitle_burn
