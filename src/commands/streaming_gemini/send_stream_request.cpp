// The breaker check, the send, and the mapping of failed replies to client errors.
#include "commands/streaming_gemini/send_stream_request.hpp"

#include <fmt/core.h>

#include <utility>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/streaming_gemini/gemini_request.hpp"
#include "commands/streaming_gemini/log_target.hpp"
#include "commands/streaming_gemini/provider_error.hpp"
#include "commands/streaming_gemini/streamed_reply.hpp"
#include "http/url.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

namespace breaker = gemini_circuit_breaker;

constexpr std::string_view kCooldownLabel = "Gemini request";

// A failure before any reply: the breaker hears the transport text alone, the caller
// sees it as a connection failure. A request its caller stopped is neither.
GeminiClientError send_failure(http::Error error) {
  if (error.kind == http::ErrorKind::Cancelled) return GeminiClientError::cancelled();
  // The text is recorded first because the next line moves it away.
  breaker::record_gemini_failure(error.text);
  return GeminiClientError::connection(std::move(error.text));
}

}  // namespace

std::expected<GeminiChunkStream, GeminiClientError> send_gemini_stream_request(const GeminiClient& client,
                                                                               nlohmann::json body,
                                                                               std::stop_token stop) {
  // A default token can never be stopped, which is how an omitted argument is recognised. A token
  // that can be stopped replaces the client's and is not joined with it, so a stop of the client
  // then does not reach this request.
  if (!stop.stop_possible()) stop = client.stop;
  // Asked before anything else, and returned without `send_failure`, so that a refusal does not
  // count as a new failure and feed the cooldown.
  if (auto open = breaker::check_gemini_cooldown(kCooldownLabel); !open) {
    return std::unexpected(GeminiClientError::http(std::move(open.error())));
  }
  auto url = gemini_stream_url(client.model);
  // A refused base address, like a client that could not be built on the next line, reaches the
  // breaker as a failure and the caller as a connection error, although nothing was sent.
  if (!url) return std::unexpected(send_failure(std::move(url.error())));
  if (!client.client) return std::unexpected(send_failure(client.client.error()));

  // Logged before the send, which moves the URL away.
  logger::debug(log_target, "[Streaming] Sending request to {} (model: {})", http::redact_url(*url), client.model);

  auto reply = StreamedReply::open(*client.client, gemini_json_post(std::move(*url), client.api_key, body), stop);
  if (!reply) return std::unexpected(send_failure(std::move(reply.error())));

  // The reply moves into the chunk stream, which from here on owns the open transfer.
  if (reply->head().success()) return parse_gemini_sse_stream(std::move(*reply));

  const std::uint16_t status = reply->head().status;
  auto text = reply->read_text(stop);
  if (!text && text.error().kind == http::ErrorKind::Cancelled) return std::unexpected(GeminiClientError::cancelled());
  // An error body that cannot be read must not hide the HTTP status, so a fixed text takes its
  // place. As it is not JSON, its Google status becomes "UNKNOWN". Only a cancellation, handled
  // above, ends the call without an Api error.
  const std::string error_body = text ? std::move(*text) : std::string("Unknown error");

  std::string provider_error = format_gemini_provider_error(status, error_body);
  logger::warn(log_target, "[Sub:Gemini] request failed provider=gemini model={} http_status={} google_status={}",
               client.model, status, status_or_unknown(gemini_error_status(error_body)));
  GeminiClientError error = GeminiClientError::api(status, std::move(provider_error));
  // The breaker gets the display text with the status in front, and gets it before the error is
  // moved out to the caller.
  breaker::record_gemini_failure(fmt_gemini_client_error(error));
  return std::unexpected(std::move(error));
}

}  // namespace vexorant::commands::streaming_gemini
