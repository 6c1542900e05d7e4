// Header lookup and multipart view of a recorded request.
#include "fakes/recorded_request.hpp"

#include <ostream>

#include "fakes/ascii.hpp"
#include "fakes/multipart.hpp"

namespace vexorant::fakes {

namespace {

// Bytes outside printable ASCII as \xHH, long data cut short with its length.
void print_bytes(std::string_view bytes, std::ostream& out) {
  // Prints recorded requests for test failures and looks things up in them. Both PrintTo()
  // overloads send received values through print_bytes(), so binary data stays readable and short,
  // and parts() combines header() with the multipart parser.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t shown = std::min<std::size_t>(bytes.size(), 64);
  out << '"';
  for (const char c : bytes.substr(0, shown)) {
    // A plain char may be signed; the cast keeps bytes from 0x80 up from becoming negative table
    // indexes.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out << c;
    } else {
      // Quotes and backslashes are escaped too, so the closing quote is unambiguous: a quote
      // prints as \x22.
      out << "\\x" << kHex[b >> 4] << kHex[b & 0xF];
    }
  }
  out << '"';
  if (shown < bytes.size()) out << "... (" << bytes.size() << " bytes)";
}

void print_optional(const std::optional<std::string>& value, std::ostream& out) {
  if (value) {
    print_bytes(*value, out);
  } else {
    // Unquoted, so a missing value differs from an empty one, printed as "".
    out << "(none)";
  }
}

}  // namespace

void PrintTo(const HeaderField& field, std::ostream* out) {
  *out << field.name << ": ";
  print_bytes(field.value, *out);
}

void PrintTo(const RecordedPart& part, std::ostream* out) {
  *out << "{name ";
  print_bytes(part.name, *out);
  *out << ", file name ";
  print_optional(part.file_name, *out);
  *out << ", content type ";
  print_optional(part.content_type, *out);
  *out << ", data ";
  print_bytes(part.data, *out);
  *out << "}";
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (ascii_iequals(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const HeaderField& field : headers) names.push_back(field.name);
  return names;
}

std::vector<RecordedPart> RecordedRequest::parts() const {
  // Parsed anew on each call; without a Content-Type the result is empty.
  return parse_multipart(body, header("Content-Type").value_or(""));
}

}  // namespace vexorant::fakes
