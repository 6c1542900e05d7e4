// Addresses and plain requests of the Gemini REST endpoints.
#include "commands/subtitle_refine/gemini_rest.hpp"

#include "commands/streaming_gemini/gemini_client.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "http/base_url.hpp"
#include "http/client.hpp"
#include "http/request_limits.hpp"
#include "http/url.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

// Builds Gemini addresses and sends single requests to them, with failures of every step returned
// as http::Error. Resource names pass a strict check before they join an address, while model ids
// are percent-encoded instead. Both senders end in the same send function, which sets the size
// bounds; they differ in the client, whose time limits suit either a whole answer or a quick
// clean-up.
bool is_plain_resource_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = name.find('/', from);
    // For "cachedContents/abc" the slash is at 14, so the first segment is "cachedContents" and
    // the next search starts at 15. There no slash is found, and substr with npos takes the rest,
    // "abc".
    const std::string_view segment = name.substr(from, slash == std::string_view::npos ? slash : slash - from);
    // The empty test also rejects a leading, doubled or trailing slash: "a/" leaves an empty
    // segment after its slash.
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      // The cast keeps bytes above 127 from arriving as negative values where char is signed.
      if (!http::is_unreserved(static_cast<unsigned char>(c))) return false;
    }
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

// An answer beyond the bound of a Gemini answer fails the request; an error body beyond
// the bound of an error body is dropped, as a body that could not be read.
std::expected<http::Response, http::Error> send(const http::Client& client, http::Request request,
                                                std::stop_token stop = {}) {
  const http::RequestLimits limits = http::request_limits();
  request.max_body_bytes = limits.gemini_reply_bytes;
  auto response = client.send(request, std::move(stop));
  // Only the body goes; the failure status stays, so the caller still sees a refused request and
  // not a transport error.
  if (response && !response->head.success() && response->body.size() > limits.error_body_bytes) {
    response->body.clear();
  }
  return response;
}

std::expected<http::Response, http::Error> send(http::Request request, std::stop_token stop = {}) {
  auto client = streaming_gemini::gemini_whole_answer_client();
  if (!client) return std::unexpected(std::move(client.error()));
  return send(*client, std::move(request), std::move(stop));
}

}  // namespace

std::expected<std::string, http::Error> gemini_model_method_url(std::string_view model, std::string_view method) {
  auto base = http::base_url(http::Service::Gemini);
  if (!base) return std::unexpected(std::move(base.error()));
  std::string url = std::move(*base);
  url += "/v1beta/models/";
  // The colon is appended after the encoded segment so that it stays a literal separator: model
  // "m" with "countTokens" ends in "/v1beta/models/m:countTokens".
  http::append_path_segment(url, model);
  url.push_back(':');
  url += method;
  return url;
}

std::expected<std::string, http::Error> gemini_resource_url(std::string_view name) {
  if (!is_plain_resource_name(name)) {
    return std::unexpected(http::Error{http::ErrorKind::InvalidUrl, "unexpected Gemini resource name", {}});
  }
  auto base = http::base_url(http::Service::Gemini);
  if (!base) return std::unexpected(std::move(base.error()));
  // Appended without encoding, since the check above let through only characters that need none,
  // and the slashes between segments must stay.
  return *base + "/v1beta/" + std::string(name);
}

std::expected<http::Response, http::Error> post_gemini_json(const std::string& url, std::string_view api_key,
                                                            const nlohmann::json& body, std::stop_token stop) {
  return send(
      http::Request{
          .method = "POST",
          .url = url,
          .headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", std::string(api_key)}},
          .body = http::BytesBody::json(streaming_gemini::gemini_body_text(body)),
      },
      std::move(stop));
}

std::expected<http::Response, http::Error> delete_gemini_resource(const std::string& url, std::string_view api_key) {
  const http::RequestLimits limits = http::request_limits();
  // No stop token is passed on from here, so these two time limits are what ends a stalled
  // deletion.
  auto client = http::Client::create({.connect_timeout = limits.connect, .total_timeout = limits.cache_delete_total});
  if (!client) return std::unexpected(std::move(client.error()));
  return send(*client, http::Request{
                           .method = "DELETE",
                           .url = url,
                           .headers = {{"x-goog-api-key", std::string(api_key)}},
                           .body = http::NoBody{},
                       });
}

}  // namespace vexorant::commands::subtitle_refine
