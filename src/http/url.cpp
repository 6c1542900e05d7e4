// URL parsing through libcurl's URL API, the loopback test and redaction.
#include "http/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "http/curl_global.hpp"
#include "utils/ascii.hpp"

namespace vexorant::http {
namespace {

// Parses and resolves URLs with a libcurl URL handle, and tests, redacts and encodes URL text by
// plain string work. parse_url and resolve_url take the same path: confirm that libcurl is ready,
// open a handle that a unique_ptr frees on every return, set the text, then read results back
// through part. The remaining functions need no handle and no libcurl set-up.
struct UrlHandleFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringFree {
  void operator()(char* s) const { curl_free(s); }
};

// A failed lookup and an absent part both come back as an empty string, so callers test for empty.
// The text belongs to libcurl and is released with curl_free once copied.
std::string part(CURLU* handle, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, CurlStringFree> owned(raw);
  return std::string(raw);
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  if (!detail::curl_ready()) return std::unexpected("libcurl could not be initialised");
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  const std::string text(url);
  // The flag admits schemes libcurl cannot transfer, so success here says nothing about which
  // scheme it is.
  if (text.find_first_of(" \t\r\n") != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected("not an absolute URL");
  }
  UrlParts parts{utils::to_ascii_lower(part(handle.get(), CURLUPART_SCHEME)), part(handle.get(), CURLUPART_HOST),
                 part(handle.get(), CURLUPART_PATH)};
  if (parts.host.empty()) return std::unexpected("the URL has no host");
  if (parts.path.empty()) parts.path.push_back('/');
  return parts;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  if (!detail::curl_ready()) return std::unexpected("libcurl could not be initialised");
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  const std::string base_text(base);
  const std::string reference_text(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      reference_text.find_first_of(" \t\r\n") != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, reference_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected("not a valid URL reference");
  }
  std::string out = part(handle.get(), CURLUPART_URL);
  if (out.empty()) return std::unexpected("not a valid URL reference");
  return out;
}

bool is_loopback_host(std::string_view host) {
  const std::string name = utils::to_ascii_lower(host);
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    in6_addr v6{};
    const std::string inner = name.substr(1, name.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

std::string redact_url(std::string_view url) {
  // npos is the largest value, so min picks the earlier mark, or the whole text when neither
  // occurs.
  std::string_view rest = url.substr(0, std::min(url.find('?'), url.find('#')));
  std::string out;
  const std::size_t scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) {
    out.append(rest.substr(0, scheme_end + 3));
    rest.remove_prefix(scheme_end + 3);
    const std::size_t authority_end = rest.find('/');
    const std::string_view authority = rest.substr(0, authority_end);
    // The last "@" counts, so "u:p@q@host" leaves just "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  out.append(rest);
  return out;
}

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
         byte == '.' || byte == '_' || byte == '~';
}

void append_path_segment(std::string& out, std::string_view segment) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : segment) {
    // A negative char would index outside kHex after the shift.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out.push_back(c);
    } else {
      // "/" is 0x2F and becomes "%2F"; "%" is encoded too, so "%20" turns into "%2520".
      out.push_back('%');
      out.push_back(kHex[byte >> 4U]);
      out.push_back(kHex[byte & 0x0FU]);
    }
  }
}

}  // namespace vexorant::http
