// Filling the numbered placeholders of prompt templates, in one pass over the template:
// text put in is never searched again, so a segment that happens to hold a placeholder is
// sent as it is. Named placeholders are filled by `utils::replace_all`, which works the
// same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::subtitle_refine {

// Every "{d}" (one decimal digit d below the number of values) replaced by values[d].
std::string fill_numbered(std::string_view text, const std::vector<std::string>& values);

}  // namespace vexorant::commands::subtitle_refine
