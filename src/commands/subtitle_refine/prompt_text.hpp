// Filling the placeholders of prompt templates. Both work in one pass over the template:
// text put in is never searched again, so a word or a segment that happens to hold a
// placeholder is sent as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::subtitle_refine {

// Every `marker` in `text` replaced by `value`.
std::string replace_all(std::string_view text, std::string_view marker, std::string_view value);

// Every "{d}" (one decimal digit d below the number of values) replaced by values[d].
std::string fill_numbered(std::string_view text, const std::vector<std::string>& values);

}  // namespace vexorant::commands::subtitle_refine
