// Absolute URLs read the way browsers read them (the WHATWG URL Standard's basic parser,
// without a base URL), as far as the link allow-list needs them: the scheme, the host of a
// URL with an authority, and the opaque path, query and fragment presence of a URL such as
// "mailto:". A link is checked by this reading, not by libcurl's, because the desktop
// hands it to a browser: "https://evil.example\@console.groq.com" is a link to
// evil.example there, and "https:console.groq.com" one to console.groq.com.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexorant::http {

struct WebUrl {
  std::string scheme;  // lower case
  // The serialised host of a URL with an authority: for http, https, ws, wss and ftp a
  // domain in lower-case ASCII (IDNA applied, punycode labels), an IPv4 address in dotted
  // decimal or an IPv6 address in brackets; for other schemes the percent-encoded opaque
  // host, possibly empty. None for a URL without an authority. A file: URL is read by its
  // scheme only.
  std::optional<std::string> host;
  // The path of a URL that has no authority and no "/" after its scheme ("mailto:a@b"),
  // percent-encoded as the parser serialises it.
  std::optional<std::string> opaque_path;
  bool has_query = false;     // a "?" began a query, even an empty one
  bool has_fragment = false;  // a "#" began a fragment, even an empty one
};

// None when the text does not parse as an absolute URL.
std::optional<WebUrl> parse_web_url(std::string_view text);

}  // namespace vexorant::http
