// The plain Gemini requests, and the reading of a whole reply that a stop can cut short.
#include "commands/streaming_gemini/whole_answer.hpp"

#include <utility>

#include "commands/streaming_gemini/gemini_request.hpp"
#include "commands/streaming_gemini/streamed_reply.hpp"
#include "http/client.hpp"
#include "http/request_limits.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

// An answer beyond the bound of a Gemini answer fails the request; an error body beyond
// the bound of an error body is dropped, as a body that could not be read.
std::expected<http::Response, http::Error> send(const http::Client& client, http::Request request,
                                                std::stop_token stop = {}) {
  const http::RequestLimits limits = http::request_limits();
  request.max_body_bytes = limits.gemini_reply_bytes;
  auto response = client.send(request, std::move(stop));
  if (response && !response->head.success() && response->body.size() > limits.error_body_bytes) {
    response->body.clear();
  }
  return response;
}

}  // namespace

std::expected<http::Response, http::Error> post_gemini_json(const std::string& url, std::string_view api_key,
                                                            const nlohmann::json& body, std::stop_token stop) {
  auto client = gemini_whole_answer_client();
  if (!client) return std::unexpected(std::move(client.error()));
  return send(*client, gemini_json_post(url, api_key, body), std::move(stop));
}

std::expected<http::Response, http::Error> delete_gemini_resource(const std::string& url, std::string_view api_key) {
  auto client = gemini_cleanup_client();
  if (!client) return std::unexpected(std::move(client.error()));
  return send(*client, http::Request{
                           .method = "DELETE",
                           .url = url,
                           .headers = {gemini_key_header(api_key)},
                           .body = http::NoBody{},
                       });
}

std::expected<GeminiAnswer, http::Error> read_gemini_answer(http::Request request, std::stop_token stop) {
  auto client = gemini_whole_answer_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto reply = StreamedReply::open(*client, std::move(request), stop);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto body = reply->read_text(stop);
  if (!body && body.error().kind == http::ErrorKind::Cancelled) return std::unexpected(std::move(body.error()));
  return GeminiAnswer{.head = reply->head(), .body = std::move(body)};
}

}  // namespace vexorant::commands::streaming_gemini
