// Header lookup and body text of a response.
#include "http/response.hpp"

#include "http/charset.hpp"
#include "http/status.hpp"
#include "utils/ascii.hpp"

namespace vexorant::http {
// The view points into the stored header, so it must not outlive this head or a change to its
// headers. A header present but empty gives an empty view, not nullopt.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (utils::equals_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view ResponseHead::reason() const { return reason_phrase(status); }

std::string Response::text() const {
  // A missing header and an empty one reach decode_text alike.
  return decode_text(body, head.header("Content-Type").value_or(std::string_view{}));
}

}  // namespace vexorant::http
