// Decoding and splitting an analysis run's output.
#include "media/tool_output.hpp"

#include "json/utf8.hpp"

namespace vexorant::media {

// Repairs the raw bytes into `out.text` first and then cuts the lines as views of that copy, so
// they hold only while `out.text` stays unchanged.
void split_tool_output(std::string_view raw, ToolOutputLines& out) {
  out.text = json::utf8::repaired(raw);
  out.lines.clear();
  std::string_view rest = out.text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a line feed the last line keeps its carriage return: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

std::size_t count_lines_containing(const std::vector<std::string_view>& lines, std::string_view marker) {
  std::size_t count = 0;
  for (std::string_view line : lines) {
    // A line counts once, however often it holds the marker.
    if (line.find(marker) != std::string_view::npos) ++count;
  }
  return count;
}

}  // namespace vexorant::media
