// The fixed rules come first because their codes are exact: a text that carries one of
// them means that failure whatever else it says.
#include "commands/error_handling/task_error.hpp"

#include "commands/error_handling/burn_error_codes.hpp"
#include "commands/error_handling/error_text.hpp"
#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/gemini_circuit_breaker/cooldown_error.hpp"
#include "utils/text_search.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::error_handling {

namespace {

using utils::contains;
using utils::contains_any;

// Both views are copied into strings, so the record may outlive the worker's text. The two
// optional fields stay empty: a fixed rule knows of no failed chunks and runs under no retry
// policy.
TaskErrorInfo fixed(std::string_view error, std::string_view code, std::string user_message,
                    std::vector<std::string> user_actions, bool recoverable) {
  return TaskErrorInfo{.code = std::string(code),
                       .message = std::string(error),
                       .user_message = std::move(user_message),
                       .user_actions = std::move(user_actions),
                       .failed_chunks = std::nullopt,
                       .retry_attempts = std::nullopt,
                       .is_recoverable = recoverable};
}

// The fixed record, when one of the exact rules holds.
std::optional<TaskErrorInfo> classify_fixed(std::string_view error, std::string_view lowered, ApiProvider provider) {
  // The first rule that matches wins, so a text with both this code and
  // "MEDIA_AUDIO_STREAM_MISSING" is reported as the missing dependency. These rules search the
  // original text, not the lowered copy, because the codes are upper case.
  if (contains(error, ffmpeg_runtime_dependency_missing_code)) {
    return fixed(error, ffmpeg_runtime_dependency_missing_code,
                 "Bundled ffmpeg could not start because a runtime dependency is missing.", {"Update Vexorant"}, false);
  }
  if (contains(error, "MEDIA_AUDIO_STREAM_MISSING")) {
    return fixed(error, "MEDIA_AUDIO_STREAM_MISSING", "The selected media file has no audio stream to transcribe.",
                 {"Choose a media file that contains audio"}, false);
  }
  if (contains(error, ffmpeg_audio_encoder_unavailable_code)) {
    return fixed(error, ffmpeg_audio_encoder_unavailable_code, "Bundled ffmpeg is missing a required audio encoder.",
                 {"Update Vexorant"}, false);
  }
  if (is_burn_unsupported_ffmpeg_error(error)) {
    return fixed(error, burn_unsupported_ffmpeg_code,
                 "Current ffmpeg build does not support subtitle burn-in. Please update ffmpeg components.",
                 {"Update ffmpeg components"}, false);
  }
  if (is_burn_font_unavailable_error(error)) {
    return fixed(error, burn_font_unavailable_code,
                 "Selected system font is unavailable. Install the font or choose another font.",
                 {"Choose another system font"}, false);
  }
  // Unlike the burn rules above, this one is marked recoverable: the same job may succeed once the
  // input or the output folder is put right.
  if (is_burn_failed_error(error)) {
    return fixed(error, burn_failed_code, "Subtitle burn failed. Check the video, subtitle file, and output location.",
                 {"Check the input video and subtitle file", "Check the output folder"}, true);
  }
  // The texts below name Gemini, so another provider's outage or region refusal passes by here and
  // is left to the recovery decision.
  if (provider == ApiProvider::Gemini) {
    // The cooldown prefix is matched case-sensitively and needs the original text, while the
    // service test takes the lowered one. A refusal by the breaker thus gets the same code as an
    // outage reported by the service.
    if (gemini_circuit_breaker::is_gemini_cooldown_error(error) || is_service_unavailable(lowered)) {
      return fixed(error, "GEMINI_UNAVAILABLE", "Gemini is temporarily unavailable. Please try again in a few minutes.",
                   {"Try again in a few minutes"}, true);
    }
    if (is_region_error(lowered)) {
      return fixed(error, region_unsupported_code,
                   "Your current network region is not supported by Gemini. Please switch networks and try again.",
                   {"Switch network and retry"}, true);
    }
  }
  return std::nullopt;
}

// The order settles texts that fit several groups: "connection timed out" gives TIMEOUT, not
// NETWORK_ERROR. The search words are lower case, so the caller must pass the lowered text.
std::string retry_code(std::string_view lowered) {
  if (contains_any(lowered, {"timeout", "timed out"})) return "TIMEOUT";
  if (is_service_unavailable(lowered)) return "GEMINI_UNAVAILABLE";
  if (contains_any(lowered, {"connection", "network", "error sending request", "failed to send"})) {
    return "NETWORK_ERROR";
  }
  return "RETRYABLE";
}

// Chosen separately from the code in retry_code, so a change to one list of words does not carry
// over to the other. Time-outs come first in both.
std::string retry_user_message(std::string_view lowered) {
  if (contains_any(lowered, {"timeout", "timed out"})) return "Request timed out, retrying...";
  // A status that can be extracted is tested before the loose words, so a 503 that also mentions
  // the network is reported as an outage and not as an unstable connection.
  const auto status = extract_http_status(lowered);
  if ((status && (*status == 500 || *status == 502 || *status == 503 || *status == 504)) ||
      is_service_unavailable(lowered)) {
    return "Gemini is temporarily unavailable, retrying...";
  }
  if (contains_any(lowered, {"connection", "network"})) return "Network connection is unstable, retrying...";
  // Here the digits count wherever they stand in the text. That is weak evidence, so these tests
  // come after the extracted status and the network words.
  if (contains_any(lowered, {"429", "rate limit"})) return "Rate limit reached, waiting before retry...";
  if (contains_any(lowered, {"500", "502", "503"})) return "Server temporarily unavailable, retrying...";
  return "Temporary issue detected, retrying...";
}

// Turns whichever alternative the decision holds into a record. Fields not set in a branch keep
// their defaults, which for an abort means not recoverable and no retry count.
TaskErrorInfo from_decision(std::string_view error, std::string_view lowered, const RecoveryStrategy& decision) {
  TaskErrorInfo info{.code = {}, .message = std::string(error)};
  if (const auto* retry = std::get_if<Retry>(&decision)) {
    info.code = retry_code(lowered);
    info.user_message = retry_user_message(lowered);
    info.user_actions = {"System will retry automatically"};
    // This is the policy's limit, not the number of attempts already made.
    info.retry_attempts = retry->policy.max_attempts;
    info.is_recoverable = true;
  } else if (const auto* conditional = std::get_if<Conditional>(&decision)) {
    info.code = "CONDITIONAL";
    info.user_message = conditional->message;
    info.user_actions = {"Continue with fallback strategy"};
    info.is_recoverable = conditional->retry;
    // A count is given only when the fallback is to be retried; otherwise the field stays empty
    // rather than 0.
    if (conditional->retry) info.retry_attempts = conditional->attempts;
  } else {
    // The last branch takes the remaining alternative without a test. Should the variant gain a
    // fourth one, std::get would throw here, so it needs its own branch above.
    const auto& abort = std::get<Abort>(decision);
    info.code = abort.code;
    info.user_message = abort.user_message;
    info.user_actions = abort.user_actions;
  }
  return info;
}

}  // namespace

// The text is lowered once and shared by the helpers as a view into this local string, which
// outlives their calls. Provider detection and the recovery decision receive the original text.
TaskErrorInfo classify_task_error(std::string_view error) {
  const std::string lowered = utils::to_lower(error);
  const ApiProvider provider = detect_provider(error);
  if (auto info = classify_fixed(error, lowered, provider)) return std::move(*info);
  return from_decision(error, lowered, decide_recovery(error));
}

}  // namespace vexorant::commands::error_handling
