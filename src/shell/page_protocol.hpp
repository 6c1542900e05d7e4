// The page protocol without its transport: what the shell answers for a request path of
// the application's own pages. Every answer goes out with the content security policy,
// its script sources widened by the hashes of the shipped scripts (and, for an HTML page,
// of that page's inline scripts): a script file or an error page that the page frames is
// held to the same policy as the page itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/embedded_page_files.hpp"

namespace vexorant::shell {

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The policy with `hashes` appended to its script-src directive. A policy without one is
// returned as it is: its default sources govern scripts, and a script-src of hashes alone
// would shut out the page's own files.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// The media type the page protocol sends for a path, by its extension.
std::string_view page_content_type(std::string_view path);

// Answers one request path ("/" stands for "/index.html"; a query or fragment is ignored).
// A path outside the table is a 404 with a short text body, under the policy as well.
PageResponse serve_page_request(const EmbeddedPageFiles& pages, std::string_view policy, std::string_view path);

}  // namespace vexorant::shell
