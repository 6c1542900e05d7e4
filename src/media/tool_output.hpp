// The captured standard error of an ffmpeg analysis run as the lines it is read by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::media {

struct ToolOutputLines {
  std::string text;                     // the output as UTF-8, invalid bytes replaced by U+FFFD
  std::vector<std::string_view> lines;  // views into `text`

  ToolOutputLines() = default;
  ToolOutputLines(const ToolOutputLines&) = delete;
  ToolOutputLines& operator=(const ToolOutputLines&) = delete;
};

// Lines end at a line feed, a carriage return just before it is dropped; a last line
// without a line feed counts, and no empty line follows a final line feed. A carriage
// return elsewhere does not end a line.
void split_tool_output(std::string_view raw, ToolOutputLines& out);

// How many of the lines contain `marker`.
std::size_t count_lines_containing(const std::vector<std::string_view>& lines, std::string_view marker);

}  // namespace vexorant::media
