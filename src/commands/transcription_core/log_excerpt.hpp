// The short forms that retry log lines show: error excerpts and waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexorant::commands::transcription_core {

// The whole text when it has at most `limit` bytes; otherwise the text up to the last
// whole UTF-8 character within `limit` bytes, followed by "...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// "834ms" below a second, "1.183s" or "2s" from a second up.
std::string compact_duration_text(std::chrono::milliseconds wait);

}  // namespace vexorant::commands::transcription_core
