// The word rules and the status table of the recovery decision. Every test is an
// unanchored substring test on the fully lower-cased error text.
#include "commands/error_handling/recovery_strategy.hpp"

#include <fmt/format.h>

#include "commands/error_handling/error_text.hpp"
#include "http/base_url.hpp"
#include "utils/text_search.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::error_handling {

namespace {

using utils::contains;
using utils::contains_any;

Retry retry(std::uint64_t initial_ms, std::uint64_t max_ms, double multiplier, std::uint32_t attempts,
            BackoffKind backoff) {
  return Retry{RetryPolicy{initial_ms, max_ms, multiplier, attempts, backoff}};
}

// Shared by the network words and by the vaguer "error" with "request" or "send" rule, so a change
// here affects both.
Retry network_retry() { return retry(1000, 10000, 2.0, 3, BackoffKind::Exponential); }

// The last two words are how the HTTP client library and its HTTP/2 layer name themselves
// in failure texts that reach this far unchanged.
bool has_network_words(std::string_view lowered) {
  // Short entries match inside longer words: "connect" also covers "disconnected", and "resolve"
  // covers "resolved".
  return contains_any(
      lowered, {"timeout", "timed out", "connection", "connect", "reset by peer", "broken pipe", "network", "dns",
                "resolve", "socket", "unexpected end of file", "connection closed unexpectedly", "closed",
                "error sending request", "failed to send", "libcurl", "nghttp2"});
}

}  // namespace

// The first match wins, so a text with both "whisper" and "gemini" counts as OpenAI. The answer
// matters for the Gemini rules and for status 422.
ApiProvider detect_provider(std::string_view error) {
  const std::string lowered = utils::to_lower(error);
  if (contains(lowered, http::service_host(http::Service::OpenAi)) || contains(lowered, "whisper")) {
    return ApiProvider::OpenAI;
  }
  if (contains(lowered, http::service_host(http::Service::Gemini)) || contains(lowered, "gemini")) {
    return ApiProvider::Gemini;
  }
  if (contains(lowered, http::service_host(http::Service::Groq)) || contains(lowered, "groq")) {
    return ApiProvider::Groq;
  }
  return ApiProvider::Unknown;
}

RecoveryStrategy decide_recovery(std::string_view error) {
  const std::string lowered = utils::to_lower(error);
  const ApiProvider provider = detect_provider(error);
  // "connection failed: HTTP 401" ends here as UNAUTHORIZED; the word "connection" is not looked
  // at, so a refused key is not retried as a network fault.
  if (auto status = extract_http_status(lowered)) return decide_recovery_for_status(*status, error, provider);
  // Comes before the key rules, so "authentication failed: connection closed" is retried instead
  // of aborting with AUTH_ERROR.
  if (has_network_words(lowered)) return network_retry();
  if (contains_any(lowered, {"api key not configured", "no api key configured", "missing api key",
                             "api key is not configured", "api key not set"})) {
    return Abort{"API_KEY_NOT_CONFIGURED", "API key not configured", {"Set up API key in Settings"}};
  }
  if (contains_any(lowered, {"unauthorized", "invalid api key", "api key invalid", "authentication", "auth failed",
                             "invalid_api_key", "incorrect api key"})) {
    return Abort{"AUTH_ERROR", "Invalid or expired API key", {"Check API key settings", "Set API key again"}};
  }
  // Without "429" in the text, "daily" or "monthly" alone does not make a quota error; one of the
  // explicit quota or billing phrases is needed.
  if (is_quota_error(lowered)) {
    return Abort{"QUOTA_EXCEEDED", "API quota exhausted", {"Try again later", "Upgrade API plan"}};
  }
  // For another provider the same words have no meaning here and the text falls through to the
  // last two rules.
  if (provider == ApiProvider::Gemini) {
    if (contains_any(lowered, {"safety", "blocked"})) {
      // Zero attempts and a false flag make this a fallback that `is_retryable_error` answers with
      // false.
      return Conditional{"Content blocked by safety filters; using original subtitles", std::nullopt, 0, false};
    }
    if (contains(lowered, "recitation")) {
      // The change is handed over as text; nothing here applies it.
      return Conditional{"Recitation issue detected; retrying with adjusted parameters",
                         std::pair<std::string, std::string>{"temperature", "+0.2"}, 1, true};
    }
  }
  // Last guess before giving up. Both halves are needed: "error" alone, or "request" alone, goes
  // on to UNKNOWN_ERROR.
  if (contains(lowered, "error") && contains_any(lowered, {"request", "send"})) return network_retry();
  // Quotes the raw text rather than the lowered one, so the user sees the original capitals.
  return Abort{"UNKNOWN_ERROR", fmt::format("Processing failed: {}", truncate_message(error)), {"Retry task"}};
}

// Takes any 16-bit status, also values that the text search would refuse, so the rows after the
// switch must leave none without an answer.
RecoveryStrategy decide_recovery_for_status(std::uint16_t status, std::string_view error, ApiProvider provider) {
  // Called just by the 400 and 429 rows, so the other rows do not pay for a lowered copy.
  auto lowered = [&] { return utils::to_lower(error); };
  switch (status) {
    case 400:
      // A bad key can arrive as 400 as well; it gets the same code as 401 so that the user is sent
      // to the key settings, not to the input file.
      if (contains_any(lowered(), {"api_key_invalid", "api key not valid"})) {
        return Abort{"UNAUTHORIZED", "Invalid API key", {"Check API key settings"}};
      }
      return Abort{"BAD_REQUEST", "Invalid request parameters", {"Check input file"}};
    case 401:
      return Abort{"UNAUTHORIZED", "Invalid API key", {"Check API key settings"}};
    case 403:
      return Abort{"FORBIDDEN",
                   "API key does not have access to this model",
                   {"Check model access permissions", "Try a different model"}};
    case 404:
      return Abort{"NOT_FOUND", "Requested resource not found", {"Check model configuration"}};
    case 408:
      return retry(1000, 5000, 2.0, 2, BackoffKind::Exponential);
    case 413:
      return Abort{"PAYLOAD_TOO_LARGE", "File too large", {"File will be chunked automatically"}};
    case 422:
      if (provider == ApiProvider::Groq) {
        return Conditional{"Processing anomaly detected; retrying", std::nullopt, 1, true};
      }
      return Abort{"UNPROCESSABLE", "Request cannot be processed", {"Check input parameters"}};
    case 429:
      // Tells a spent quota from a passing rate limit: "429: daily limit reached" aborts, while
      // "429 too many requests" is retried up to 5 attempts.
      if (is_quota_error(lowered())) {
        return Abort{"QUOTA_EXCEEDED", "API quota exhausted", {"Try again later", "Upgrade plan"}};
      }
      return retry(5000, 60000, 1.5, 5, BackoffKind::ServerHint);
    case 498:
      return retry(10000, 60000, 1.2, 5, BackoffKind::Linear);
    case 503:
      return retry(10000, 60000, 1.2, 4, BackoffKind::Linear);
    default:
      break;
  }
  // 503 is absent because it has its own row above. The last test has no upper bound, so 504, 529
  // and even 600 are retried.
  if (status == 500 || status == 501 || status == 502 || status >= 504) {
    return retry(2000, 30000, 2.0, 3, BackoffKind::Exponential);
  }
  // What is left, such as 418, aborts with its number in the code: "HTTP_418".
  return Abort{fmt::format("HTTP_{}", status), fmt::format("Request failed (HTTP {})", status), {"Retry task"}};
}

bool is_retryable_error(std::string_view error) {
  const RecoveryStrategy strategy = decide_recovery(error);
  if (std::holds_alternative<Retry>(strategy)) return true;
  // The flag decides, not the type: a Gemini recitation is worth another attempt, a safety block
  // is not. An abort falls through to false.
  if (const auto* conditional = std::get_if<Conditional>(&strategy)) return conditional->retry;
  return false;
}

}  // namespace vexorant::commands::error_handling
