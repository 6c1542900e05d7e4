// Gemini addresses, the key header and the clients of each kind of request.
#include "commands/streaming_gemini/gemini_request.hpp"

#include <utility>

#include "commands/streaming_gemini/request_body.hpp"
#include "http/base_url.hpp"
#include "http/request_limits.hpp"
#include "http/url.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

// Builds the addresses, the key header, the requests and the HTTP clients for calls to Gemini.
// Addresses start from the configured base, whose error is passed on, so no request is built
// without one. The key goes into a header and is not made part of an address.
constexpr std::string_view kKeyHeader = "x-goog-api-key";

// Accepts slash-separated segments of unreserved characters, such as `files/abc-1`. A leading,
// trailing or doubled slash leaves an empty segment and is refused, as are the dot segments, which
// could lead to another path.
bool is_plain_resource_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = name.find('/', from);
    const std::string_view segment = name.substr(from, slash == std::string_view::npos ? slash : slash - from);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      if (!http::is_unreserved(static_cast<unsigned char>(c))) return false;
    }
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

// The base address followed by a fixed path.
std::expected<std::string, http::Error> api_url(std::string_view path) {
  auto base = http::base_url(http::Service::Gemini);
  if (!base) return std::unexpected(std::move(base.error()));
  return *base + std::string(path);
}

}  // namespace

std::expected<std::string, http::Error> gemini_model_method_url(std::string_view model, std::string_view method) {
  auto url = api_url("/v1beta/models/");
  if (!url) return url;
  http::append_path_segment(*url, model);
  // The method is appended as it stands, so that the `?` in `streamGenerateContent?alt=sse` still
  // starts the query. Callers should pass only fixed texts here.
  url->push_back(':');
  *url += method;
  return url;
}

std::expected<std::string, http::Error> gemini_stream_url(std::string_view model) {
  return gemini_model_method_url(model, "streamGenerateContent?alt=sse");
}

std::expected<std::string, http::Error> gemini_resource_url(std::string_view name) {
  // The name brings its own slashes and so cannot be added as a single segment; it is checked
  // instead, before any address is built.
  if (!is_plain_resource_name(name)) {
    return std::unexpected(http::Error{http::ErrorKind::InvalidUrl, "unexpected Gemini resource name", {}});
  }
  return api_url("/v1beta/" + std::string(name));
}

std::expected<std::string, http::Error> gemini_upload_url() { return api_url("/upload/v1beta/files"); }

http::Header gemini_key_header(std::string_view api_key) { return {std::string(kKeyHeader), std::string(api_key)}; }

// Expects a finished address, so address errors are dealt with before this call. The reply size is
// bounded by the configured Gemini limit.
http::Request gemini_json_post(std::string url, std::string_view api_key, const nlohmann::json& body) {
  return http::Request{
      .method = "POST",
      .url = std::move(url),
      .headers = {{"Content-Type", "application/json"}, gemini_key_header(api_key)},
      .body = http::BytesBody::json(gemini_body_text(body)),
      .max_body_bytes = http::request_limits().gemini_reply_bytes,
  };
}

// Sets no reply limit of its own, which leaves the default of `http::Request`.
std::expected<http::Request, http::Error> gemini_model_list_request(const std::string& api_key) {
  auto url = api_url("/v1beta/models");
  if (!url) return std::unexpected(std::move(url.error()));
  return http::Request{
      .method = "GET",
      .url = std::move(*url),
      .headers = {{"Accept", "application/json"}, gemini_key_header(api_key)},
  };
}

std::expected<http::Client, http::Error> gemini_stream_client() {
  const http::RequestLimits limits = http::request_limits();
  return http::Client::create(
      {.connect_timeout = limits.connect, .total_timeout = limits.stream_total, .idle_timeout = limits.stream_idle});
}

// Unlike the streaming client, this one sets no total limit, only those for connecting and for
// idle time.
std::expected<http::Client, http::Error> gemini_whole_answer_client() {
  const http::RequestLimits limits = http::request_limits();
  return http::Client::create({.connect_timeout = limits.connect, .idle_timeout = limits.answer_idle});
}

// Sets a total limit but no idle limit, the reverse of the client for whole answers.
std::expected<http::Client, http::Error> gemini_cleanup_client() {
  const http::RequestLimits limits = http::request_limits();
  return http::Client::create({.connect_timeout = limits.connect, .total_timeout = limits.cache_delete_total});
}

}  // namespace vexorant::commands::streaming_gemini
