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

// `reference` (absolute, or relative as a Location header may give it) resolved against
// the absolute URL `base`. The error text never repeats either URL.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

// 127.0.0.0/8, "localhost" and the IPv6 loopback address.
bool is_loopback_host(std::string_view host);

// The URL without user-info, query and fragment, for texts that people or logs see:
// "https://user:pw@host/p?key=k" becomes "https://host/p". Works on text that does not
// parse as well, by the same cuts.
std::string redact_url(std::string_view url);

// Letters, digits and "-._~": the bytes a URL carries as they are.
bool is_unreserved(unsigned char byte);

// Appends one path segment with every byte other than letters, digits and "-._~"
// percent-encoded, so that no text can add a segment, a query or a fragment.
void append_path_segment(std::string& out, std::string_view segment);

}  // namespace vexorant::http
