// The extension by which burn-in tells subtitle formats and font files apart: the part of
// the path's file name after its last full stop, with its ASCII letters lowered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitle_burn {

// None when the file name has no full stop, its only full stop is its first character,
// there is no file name, or the extension is not valid UTF-8. "clip." gives "".
std::optional<std::string> lowered_file_extension(std::string_view path);

}  // namespace vexorant::commands::subtitle_burn
