// Page protocol answers.
#include "shell/page_protocol.hpp"

#include <array>

namespace vexorant::shell {

// Turns a request path into a complete page response. The path loses its query and fragment,
// selects a body from the embedded files and, by its suffix, a media type; the policy header is
// added last, for a found file and a 404 alike. The hashes put into that policy are the global
// ones, joined by the page's own when an HTML body was found. No state is kept between requests,
// and the embedded files are only read.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  if (hashes.empty()) {
    return std::string(policy);
  }
  std::string extra;
  for (const auto& hash : hashes) {
    extra.append(" ").append(hash);
  }
  constexpr std::string_view kDirective = "script-src";
  std::size_t at = 0;
  // A longer name such as "script-src-elem" fails the end test because "-" follows the match, and
  // the search resumes behind it.
  while ((at = policy.find(kDirective, at)) != std::string_view::npos) {
    // A directive name starts the policy or follows a "; " and is followed by a blank or ";".
    const bool starts = at == 0 || policy[at - 1] == ' ' || policy[at - 1] == ';';
    const std::size_t after = at + kDirective.size();
    const bool ends = after == policy.size() || policy[after] == ' ' || policy[after] == ';';
    if (starts && ends) {
      const std::size_t end = policy.find(';', after);
      std::string out(policy);
      // Sources go before the directive's ";", or at the end of the policy when none follows:
      // "script-src 'self'; img-src *" with the hash 'h' becomes "script-src 'self' 'h'; img-src
      // *".
      out.insert(end == std::string_view::npos ? out.size() : end, extra);
      return out;
    }
    at = after;
  }
  return std::string(policy);
}

std::string_view page_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Suffixes are compared with case, so ".PNG" falls through to the octet-stream default. No entry
  // is a suffix of another, so their order does not affect the result.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) {
      return type;
    }
  }
  return "application/octet-stream";
}

PageResponse serve_page_request(const EmbeddedPageFiles& pages, std::string_view policy, std::string_view path) {
  // Cutting comes before the empty test, so "/?v=1" also reaches the index page.
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (path.empty() || path == "/") {
    path = "/index.html";
  }
  std::vector<std::string> hashes = pages.global_script_hashes;
  auto body = pages.read(path);
  PageResponse response = body ? PageResponse{.content_type = std::string(page_content_type(path)),
                                              .body = std::move(*body)}
                               : PageResponse{.status = 404, .content_type = "text/plain; charset=utf-8",
                                              .body = "Not Found"};
  // The path here is the rewritten one, so a request for "/" gets the inline hashes listed under
  // "/index.html".
  if (body && path.ends_with(".html")) {
    if (const auto inline_hashes = pages.page_script_hashes.find(path);
        inline_hashes != pages.page_script_hashes.end()) {
      hashes.insert(hashes.end(), inline_hashes->second.begin(), inline_hashes->second.end());
    }
  }
  response.headers.emplace_back("Content-Security-Policy", policy_with_script_hashes(policy, hashes));
  return response;
}

}  // namespace vexorant::shell
