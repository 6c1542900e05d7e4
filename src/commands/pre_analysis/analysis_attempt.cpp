// One pre-analysis attempt: refused at once while the breaker's cooldown runs, else one
// POST to the model's non-streamed generation endpoint on a client of its own.
#include "commands/pre_analysis/analysis_attempt.hpp"

#include <fmt/core.h>

#include <utility>

#include "commands/error_handling/error_text.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/pre_analysis/analysis_request.hpp"
#include "commands/pre_analysis/log_target.hpp"
#include "commands/streaming_gemini/first_part_text.hpp"
#include "commands/streaming_gemini/gemini_request.hpp"
#include "commands/streaming_gemini/provider_error.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/whole_answer.hpp"
#include "http/status.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::pre_analysis {

namespace {

namespace breaker = gemini_circuit_breaker;
using nlohmann::json;

// Makes one request and turns every outcome into either the answer text or an error text. The
// order is the breaker check, the address, the POST, then the reading of the reply by its status.
// The error texts matter beyond display, since the retry decision in analysis_request.cpp searches
// them for words. Failures before a reply arrives are recorded through gemini_call_error, rejected
// replies at the end of request_analysis.
constexpr std::string_view kCooldownLabel = "pre-analysis request";

}  // namespace

// The schema is added to a configuration built afresh on each call, so nothing carries over from
// one model or attempt to the next.
json analysis_request_body(const model::GeminiModelConfig& model, const json& parts, const json& schema) {
  json config = model::generation_config_json_with_mime(model, "application/json");
  config["responseSchema"] = schema;
  return streaming_gemini::gemini_request_body({json{{"parts", parts}}}, std::move(config), std::nullopt);
}

std::expected<std::string, std::string> request_analysis(const model::GeminiModelConfig& model, const json& parts,
                                                         const json& schema, std::string_view api_key,
                                                         std::stop_token stop) {
  // Comes before any other work, so a running cooldown costs no request. Its error is passed on
  // without being recorded as another failure.
  if (auto open = breaker::check_gemini_cooldown(kCooldownLabel); !open) {
    return std::unexpected(std::move(open.error()));
  }
  auto url = streaming_gemini::gemini_model_method_url(model.id, "generateContent");
  if (!url) return std::unexpected(gemini_call_error(url.error()));

  auto reply = streaming_gemini::read_gemini_answer(
      streaming_gemini::gemini_json_post(std::move(*url), api_key, analysis_request_body(model, parts, schema)), stop);
  // Must stand before the general error branch: gemini_call_error would put a prefix before the
  // text and count the user's stop as a failure with the breaker.
  if (!reply && reply.error().kind == http::ErrorKind::Cancelled) return std::unexpected(reply.error().text);
  if (!reply) return std::unexpected(gemini_call_error(reply.error()));
  // The body can be missing although the status arrived. A success status then gives the
  // unreadable error, any other status goes on with a placeholder text.
  auto& body = reply->body;
  const std::uint16_t status = reply->head.status;

  if (reply->head.success()) {
    if (!body) return std::unexpected(std::string(reply_unreadable_error));
    const json value = json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(std::string(reply_unreadable_error));
    const std::optional<std::string_view> text = streaming_gemini::first_part_text(value);
    if (!text) return std::unexpected(std::string(no_answer_text_error));
    // Recorded as soon as the reply holds an answer text, before anyone knows whether that text is
    // valid JSON. The two returns for an unreadable reply or a missing text leave the breaker
    // untouched.
    breaker::record_gemini_success();
    // Copied because `text` is a view, while the parsed reply ends with this function.
    return std::string(*text);
  }

  const std::string error_body = body ? std::move(*body) : std::string("Unknown error");
  const std::string google_status =
      streaming_gemini::status_or_unknown(streaming_gemini::gemini_error_status(error_body));
  logger::warn(log_target,
               "[Sub:Analyze] Gemini API request failed provider=gemini model={} http_status={} google_status={}",
               model.id, status, google_status);
  // The status number in this message is what makes a rejected request retryable:
  // "http_status=503" contains "503", one of the retry words. Changing the format can therefore
  // change which replies are tried again.
  std::string message =
      error_handling::annotate_region_reason(fmt::format("Gemini API error ({}): provider_status={} http_status={}",
                                                         http::status_text(status), google_status, status),
                                             error_body);
  breaker::record_gemini_failure(message);
  return std::unexpected(std::move(message));
}

}  // namespace vexorant::commands::pre_analysis
