// Request construction helpers and the checks made before a request is sent.
#include "http/request.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexorant::http {
namespace {

// The ranges are spelled out, so the locale plays no part and bytes from 0x80 up fail. The view
// leaves out the literal's terminator, so a NUL character fails too.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Empty is refused explicitly, since the loop alone would accept it.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

Error builder_error(std::string text) {
  return Error{ErrorKind::InvalidRequest, "builder error: " + std::move(text), {}};
}

// type "/" subtype, then any number of "; name=value" with token or quoted-string values.
bool is_mime_type(std::string_view s) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  // Without a semicolon this is npos, and the substr below then takes the whole string.
  const std::size_t semicolon = s.find(';');
  const std::string_view essence = trim(s.substr(0, semicolon));
  const std::size_t slash = essence.find('/');
  // A second slash ("a/b/c") fails here as well, because '/' is not a token character.
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) {
    return false;
  }
  // "text/plain;" leaves nothing to parse and passes; "text/plain; " leaves a blank without '='
  // and fails.
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view{} : s.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos || !is_token(trim(rest.substr(0, eq)))) return false;
    std::string_view value = rest.substr(eq + 1);
    std::size_t end = 0;
    // A quote counts only directly after '='; after a blank the value goes to the token branch,
    // which refuses the quote.
    if (!value.empty() && value.front() == '"') {
      end = 1;
      while (end < value.size() && value[end] != '"') end += value[end] == '\\' ? 2 : 1;
      // A backslash skips two characters, so an escaped quote does not close the string and `end`
      // may land beyond the size.
      if (end >= value.size()) return false;
      ++end;
      // Only blanks may stand between the closing quote and the next semicolon. For "a;b" in
      // quotes `end` is 5 here, so the inner semicolon separates nothing.
      if (!trim(value.substr(end, value.find(';', end) - end)).empty()) return false;
      end = value.find(';', end);
    } else {
      end = value.find(';');
      if (!is_token(trim(value.substr(0, end)))) return false;
    }
    // Must come before the next line: npos + 1 wraps to 0 and would parse the same value again.
    if (end == std::string_view::npos) break;
    rest = value.substr(end + 1);
  }
  // The loop does not look at characters inside quotes; this refuses control characters there.
  return is_valid_header_value(s);
}

// Opening tests the permission, and fstat then looks at that same open file. A directory can be
// opened read-only, hence the S_ISREG test. The answer holds only for this moment, so build_form
// still handles a read error.
bool readable_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}

}  // namespace

FormPart FormPart::text(std::string name, std::string value) {
  return FormPart{std::move(name), std::nullopt, std::nullopt, std::move(value)};
}

FormPart FormPart::bytes(std::string name, std::string data, std::optional<std::string> file_name,
                         std::optional<std::string> content_type) {
  return FormPart{std::move(name), std::move(file_name), std::move(content_type), std::move(data)};
}

// Differs from bytes() only in the variant alternative stored, which is how validate_part and
// build_form recognise a file.
FormPart FormPart::file(std::string name, std::filesystem::path path, std::optional<std::string> file_name,
                        std::optional<std::string> content_type) {
  return FormPart{std::move(name), std::move(file_name), std::move(content_type), std::move(path)};
}

bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    // Where char is signed, UTF-8 bytes would be negative and fall below 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::expected<void, Error> validate_part(const FormPart& part) {
  if (part.content_type && !is_mime_type(*part.content_type)) {
    return std::unexpected(builder_error("invalid content type of multipart part \"" + part.name + "\""));
  }
  if (const auto* path = std::get_if<std::filesystem::path>(&part.data);
      path != nullptr && !readable_regular_file(*path)) {
    return std::unexpected(
        Error{ErrorKind::Body, "builder error: cannot read the file of multipart part \"" + part.name + "\"", {}});
  }
  return {};
}

// Returns the first failure found. run_transfer calls this before it parses the URL or creates a
// handle.
std::expected<void, Error> validate_request(const Request& request) {
  if (!is_token(request.method)) return std::unexpected(builder_error("invalid HTTP method"));
  for (const Header& header : request.headers) {
    if (!is_token(header.name)) return std::unexpected(builder_error("invalid header name"));
    if (!is_valid_header_value(header.value)) {
      // The name has passed is_token by now, so it can be quoted in the text; an invalid name is
      // not.
      return std::unexpected(builder_error("invalid value for header \"" + header.name + "\""));
    }
  }
  // Held only to the header value rule, not to MIME syntax as a part's type is.
  if (const auto* bytes = std::get_if<BytesBody>(&request.body);
      bytes != nullptr && !bytes->content_type.empty() && !is_valid_header_value(bytes->content_type)) {
    return std::unexpected(builder_error("invalid content type"));
  }
  if (const auto* form = std::get_if<FormBody>(&request.body)) {
    for (const FormPart& part : form->parts) {
      if (auto checked = validate_part(part); !checked) return checked;
    }
  }
  return {};
}

}  // namespace vexorant::http
