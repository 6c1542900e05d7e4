// URL helpers the client and the base-URL rules share: parsing, the loopback test and the
// redacted form that error texts show.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexorant::http {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as libcurl normalises it; IPv6 literals keep their brackets
  std::string path;    // "/" when the URL has none
};

// Parses an absolute URL; the error text never repeats the URL (it may carry a secret).
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// 127.0.0.0/8, "localhost" and the IPv6 loopback address.
bool is_loopback_host(std::string_view host);

// The URL without user-info, query and fragment, for texts that people or logs see:
// "https://user:pw@host/p?key=k" becomes "https://host/p". Works on text that does not
// parse as well, by the same cuts.
std::string redact_url(std::string_view url);

}  // namespace vexorant::http
