// Splitting a multipart body at its boundaries and reading each part's headers.
#include "fakes/multipart.hpp"

#include "fakes/ascii.hpp"

namespace vexorant::fakes {

// Turns a multipart/form-data body into parts, all or nothing: any framing or header error
// discards the parts already read and gives an empty list. parse_multipart() takes the boundary
// from the content type, walks from delimiter to delimiter, and splits each stretch into headers
// and data. It relies on header_parameter() both for the boundary and for each part's name and
// file name.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
  std::size_t i = value.find(';');
  const std::size_t n = value.size();
  while (i < n) {
    ++i;
    const std::size_t start = i;
    while (i < n && value[i] != '=' && value[i] != ';') ++i;
    const std::string_view key = trim_ows(value.substr(start, i - start));
    if (i >= n) break;
    // A parameter without "=" has no value; the next round steps over this semicolon.
    if (value[i] == ';') continue;
    ++i;
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string text;
    if (i < n && value[i] == '"') {
      ++i;
      while (i < n && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < n) ++i;
        text += value[i++];
      }
      // Searching from the closing quote keeps semicolons inside the quotes in the value, so
      // "a;b.wav" stays whole.
      i = value.find(';', i);
    } else {
      const std::size_t end = value.find(';', i);
      text = std::string(trim_ows(value.substr(i, end == std::string_view::npos ? end : end - i)));
      i = end;
    }
    if (ascii_iequals(key, name)) return text;
  }
  return std::nullopt;
}

std::vector<RecordedPart> parse_multipart(std::string_view body, std::string_view content_type) {
  const std::string_view essence = trim_ows(content_type.substr(0, content_type.find(';')));
  if (!ascii_iequals(essence, "multipart/form-data")) return {};
  const auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return {};

  const std::string delimiter = "--" + *boundary;
  // The body must open with the delimiter itself; text before it is not accepted.
  if (!body.starts_with(delimiter)) return {};
  std::vector<RecordedPart> parts;
  std::size_t pos = delimiter.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return {};
    pos += 2;
    // The line break before a delimiter belongs to the delimiter, so it is left out of the data.
    // The search starts after the previous delimiter's own line break, which therefore cannot
    // serve twice.
    const std::size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string_view::npos) return {};
    std::string_view raw = body.substr(pos, next - pos);
    // With boundary "XY" the delimiter has 4 bytes, so a match at 20 moves pos to 26, just behind
    // it.
    pos = next + 2 + delimiter.size();

    RecordedPart part;
    std::size_t head_end = raw.find("\r\n\r\n");
    std::string_view head;
    // A part that starts with the empty line has no headers; head stays empty and the name check
    // below rejects the body.
    if (raw.starts_with("\r\n")) {
      head_end = 0;
      raw.remove_prefix(2);
    } else if (head_end == std::string_view::npos) {
      return {};
    } else {
      head = raw.substr(0, head_end);
      raw.remove_prefix(head_end + 4);
    }
    part.data = std::string(raw);
    bool named = false;
    while (!head.empty()) {
      const std::size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return {};
      const std::string_view field = trim_ows(line.substr(0, colon));
      const std::string_view value = trim_ows(line.substr(colon + 1));
      if (ascii_iequals(field, "Content-Disposition")) {
        if (auto name = header_parameter(value, "name")) {
          part.name = *std::move(name);
          named = true;
        }
        // Stays empty for a plain field, which tells it apart from a file upload.
        part.file_name = header_parameter(value, "filename");
      } else if (ascii_iequals(field, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    if (!named) return {};
    parts.push_back(std::move(part));
  }
}

}  // namespace vexorant::fakes
