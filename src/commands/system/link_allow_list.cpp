// The link allow-list check.
#include "commands/system/link_allow_list.hpp"

#include <algorithm>
#include <string>

#include "http/web_url.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::system {

namespace {

// The cast keeps bytes of 0x80 and above, which may be negative as plain char, from passing as
// control characters; UTF-8 text is left for the parser to judge.
bool is_ascii_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool has_white_space(std::string_view text) {
  // The loop has no step of its own: next_code_point moves pos past the character it reads.
  for (std::size_t pos = 0; pos < text.size();) {
    if (utils::is_white_space(utils::next_code_point(text, pos))) return true;
  }
  return false;
}

bool is_support_mail(const http::WebUrl& url) {
  if (!url.opaque_path || url.has_query || url.has_fragment) return false;
  const std::string address = utils::to_ascii_lower(*url.opaque_path);
  return address == kSupportAddress && !has_white_space(address);
}

// The whole host must match, so a subdomain of a listed host is refused, while "Console.Groq.com"
// passes once lowered.
bool is_allowed_web_host(const http::WebUrl& url) {
  if (!url.host) return false;
  const std::string host = utils::to_ascii_lower(*url.host);
  return std::ranges::find(kAllowedLinkHosts, host) != kAllowedLinkHosts.end();
}

}  // namespace

bool is_allowed_external_url(std::string_view text) {
  const std::string_view trimmed = utils::trim_white_space(text);
  if (std::ranges::any_of(trimmed, is_ascii_control)) return false;
  const auto url = http::parse_web_url(trimmed);
  if (!url) return false;
  if (url->scheme == "mailto") return is_support_mail(*url);
  if (url->scheme == "https") return is_allowed_web_host(*url);
  // Any other scheme ends here, plain http to a listed host included.
  return false;
}

}  // namespace vexorant::commands::system
