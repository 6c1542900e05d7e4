// What came back: the status and headers (the head) and, for a whole response, the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace vexorant::http {

struct ResponseHead {
  std::uint16_t status = 0;
  // In the order received, names as the server wrote them (HTTP/2 names are lower case).
  Headers headers;

  // The value of the first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The standard reason phrase of the status, or "<unknown status code>".
  std::string_view reason() const;
  bool success() const { return status >= 200 && status <= 299; }
};

struct Response {
  ResponseHead head;
  std::string body;  // the bytes as received

  // The body decoded by the charset of the Content-Type header (UTF-8 when none).
  std::string text() const;
};

}  // namespace vexorant::http
