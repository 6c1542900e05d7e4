// One attempt of a chunk request and the retry loop around it.
#include "commands/transcription_core/chunk_request.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/error_handling/retry_delay.hpp"
#include "commands/transcription_core/log_excerpt.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/provider_error_code.hpp"
#include "http/base_url.hpp"
#include "http/request_limits.hpp"
#include "http/status.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::transcription_core {

namespace {

namespace eh = error_handling;

constexpr std::string_view kGroqPath = "/openai/v1/audio/transcriptions";
constexpr std::string_view kOpenAiPath = "/v1/audio/transcriptions";
// Whatever the chunk holds (MP3 or AAC), it goes out under this type.
constexpr std::string_view kAudioContentType = "audio/m4a";
constexpr std::string_view kFallbackFileName = "audio.m4a";
// The same before every conditional retry, unlike the waits of eh::Retry, which come from its
// policy and the attempt number.
constexpr std::chrono::seconds kConditionalWait{3};
constexpr std::size_t kRetryExcerptBytes = 80;
constexpr std::size_t kFinalExcerptBytes = 100;

// An empty file gives an empty string, not an error.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal has not failed and is simply repeated.
      if (errno == EINTR) continue;
      // Kept before the close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::generic_category().message(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The name goes into the form as text, so one that is not valid UTF-8, or that names no file, is
// replaced by the fallback.
std::string part_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !json::utf8::is_valid(name)) {
    return std::string(kFallbackFileName);
  }
  return name;
}

// The same is_openai flag picks both the base and the path, so the two cannot come from different
// providers.
std::expected<std::string, http::Error> endpoint(const SpeechModelChoice& speech_model) {
  auto base = http::base_url(speech_model.is_openai ? http::Service::OpenAi : http::Service::Groq);
  if (!base) return std::unexpected(std::move(base.error()));
  return *base + std::string(speech_model.is_openai ? kOpenAiPath : kGroqPath);
}

// Each failure comes back as plain text, and that text is all decide_recovery gets to judge by.
// Changing a prefix or the status wording here can therefore change whether a chunk is sent again.
std::expected<model::WhisperVerboseJson, std::string> attempt_once(
    const http::Client& client, const std::filesystem::path& chunk_path, const std::string& api_key,
    const SpeechModelChoice& speech_model, const std::optional<std::string>& language,
    const std::optional<std::string>& prompt, std::stop_token stop) {
  // Read anew on every attempt, because the bytes are moved into the form and are gone once the
  // request has been made.
  auto bytes = read_whole_file(chunk_path);
  if (!bytes) return std::unexpected("Failed to read audio file: " + bytes.error());

  http::FormPart file =
      http::FormPart::bytes("file", std::move(*bytes), part_file_name(chunk_path), std::string(kAudioContentType));
  if (auto valid = http::validate_part(file); !valid) {
    return std::unexpected("Failed to create file part: " + valid.error().text);
  }
  http::FormBody form;
  form.parts.push_back(std::move(file));
  form.parts.push_back(http::FormPart::text("model", speech_model.model));
  form.parts.push_back(http::FormPart::text("response_format", "verbose_json"));
  // The repeated name asks for both kinds of times. Words are needed to align overlapping chunks,
  // and segments spare on_audio_timeline from building them out of words.
  form.parts.push_back(http::FormPart::text("timestamp_granularities[]", "word"));
  form.parts.push_back(http::FormPart::text("timestamp_granularities[]", "segment"));
  // An empty language or prompt is treated like an absent one: the field is left out instead of
  // being sent blank.
  if (language && !language->empty()) form.parts.push_back(http::FormPart::text("language", *language));
  if (prompt && !prompt->empty()) form.parts.push_back(http::FormPart::text("prompt", *prompt));

  auto url = endpoint(speech_model);
  if (!url) return std::unexpected("API request failed: " + url.error().text);
  const http::RequestLimits limits = http::request_limits();
  const http::Request request{
      .method = "POST",
      .url = std::move(*url),
      .headers = {{"Authorization", "Bearer " + api_key}},
      .body = std::move(form),
      .max_body_bytes = limits.speech_reply_bytes,
  };

  // Streamed, so that a failure while the body arrives is told apart from no reply. An
  // error body is read only for its code: one beyond the error bound is left unread.
  http::Response response;
  // Set once a status is known. From then on a broken transfer is reported by that status or as an
  // unreadable reply, not as a failed request.
  bool head_arrived = false;
  auto sent = client.stream(
      request,
      [&](const http::ResponseHead& head) {
        response.head = head;
        head_arrived = true;
        return http::Flow::Continue;
      },
      [&](std::string_view piece) {
        // Only error replies are held to this bound, and it is tested before the piece is added,
        // so the stored body never exceeds it. A successful reply is bounded by max_body_bytes
        // instead.
        if (!response.head.success() && response.body.size() + piece.size() > limits.error_body_bytes) {
          return http::Flow::Stop;
        }
        response.body.append(piece);
        return http::Flow::Continue;
      },
      stop);
  if (!sent && !head_arrived) return std::unexpected("API request failed: " + sent.error().text);
  // False both when the transfer broke and when the callback above stopped it, so a cut-off body
  // is never parsed.
  const bool body_complete = sent.has_value() && !sent->stopped;

  if (response.head.success()) {
    // An oversized transcript keeps its own error text; a broken transfer or a body that does not
    // parse ends in the general decoding error below.
    if (!sent && sent.error().kind == http::ErrorKind::BodyTooLarge) {
      return std::unexpected("Failed to parse API response: " + sent.error().text);
    }
    if (body_complete) {
      if (auto transcript = model::deserialize_whisper_verbose_json(response.body)) return std::move(*transcript);
    }
    return std::unexpected(std::string("Failed to parse API response: error decoding response body"));
  }

  const std::uint16_t status = response.head.status;
  // An incomplete error body counts as empty, so the status is still reported even when the
  // provider's code cannot be read.
  const std::string body = body_complete ? response.text() : std::string();
  const std::string code = extract_provider_error_code(body);
  logger::warn(log_target, "[Sub:Transcribe] provider request failed provider={} model={} http_status={} error_code={}",
               provider_key_name(speech_model), speech_model.model, status, code);
  // Carries the status and the extracted code but not the provider's message, so the body's text
  // reaches neither the log nor the caller through this error.
  return std::unexpected(
      fmt::format("API error ({}): http_status={} error_code={}", http::status_text(status), status, code));
}

}  // namespace

// `attempt` counts the repeats already made, from 0, and is shared by both kinds of retry. The
// error is classified afresh each time, so a chunk may meet a retryable error first and a
// permanent one next.
std::expected<model::WhisperVerboseJson, std::string> transcribe_chunk(
    const http::Client& client, const std::filesystem::path& chunk_path, const std::string& api_key,
    const SpeechModelChoice& speech_model, const std::optional<std::string>& language,
    const std::optional<std::string>& prompt, const TranscriptionConfig& config, const RetryTiming& timing,
    std::stop_token stop) {
  std::uint32_t attempt = 0;
  while (true) {
    // Also catches a stop that arrived during the wait at the end of the previous round, before
    // another request goes out.
    if (stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    auto result = attempt_once(client, chunk_path, api_key, speech_model, language, prompt, stop);
    // A request ended by the stop fails like any other, so it is turned into the cancel text
    // before it can be classified or logged. A transcript that arrived in spite of the stop is
    // still returned.
    if (!result && stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    if (result) {
      if (attempt > 0) {
        logger::info(log_target, "[Sub:Retry] ✓ Chunk succeeded on attempt {}/{}", attempt + 1, config.max_retries + 1);
      }
      return result;
    }
    const std::string& error = result.error();
    const std::string excerpt = truncate_with_ellipsis(error, kRetryExcerptBytes);
    const eh::RecoveryStrategy decision = eh::decide_recovery(error);

    if (const auto* retry = std::get_if<eh::Retry>(&decision)) {
      // The stricter limit wins and counts repeats, not requests: a policy of 5 with max_retries
      // of 2 gives 2, so the third failure, at attempt 2, is final.
      const std::uint32_t limit = std::min(retry->policy.max_attempts, config.max_retries);
      if (attempt >= limit) {
        logger::error(log_target, "[Sub:Retry] ✗ Chunk failed after {} attempts | Last error: {}", attempt + 1,
                      truncate_with_ellipsis(error, kFinalExcerptBytes));
        return result;
      }
      const std::chrono::milliseconds wait = eh::retry_delay(retry->policy, attempt, timing.clock->system_now());
      logger::warn(log_target, "[Sub:Retry] Attempt {}/{} failed (retryable) | Error: {} | Retrying in {}", attempt + 1,
                   limit + 1, excerpt, compact_duration_text(wait));
      timing.sleeper->sleep_for(wait, stop);
    } else if (const auto* conditional = std::get_if<eh::Conditional>(&decision)) {
      // Here only the strategy's own count applies, not config.max_retries. With attempts = 1, the
      // failure at attempt 0 is repeated and the one at attempt 1 is returned.
      if (!conditional->retry || attempt >= conditional->attempts) {
        logger::warn(log_target, "[Sub:Retry] Conditional error (no more retries) | Reason: {} | Error: {}",
                     conditional->message, excerpt);
        return result;
      }
      // The suggested parameter change is not applied: the repeated request is the same.
      logger::warn(log_target, "[Sub:Retry] Conditional retry {}/{} | Reason: {} | Error: {}", attempt + 1,
                   conditional->attempts + 1, conditional->message, excerpt);
      timing.sleeper->sleep_for(kConditionalWait, stop);
    } else {
      // std::get throws if another alternative is held, so a new kind of strategy needs its own
      // branch above.
      const auto& abort = std::get<eh::Abort>(decision);
      logger::error(log_target, "[Sub:Retry] ✗ Permanent error (non-retryable) | Code: {} | Message: {} | Error: {}",
                    abort.code, abort.user_message, excerpt);
      return result;
    }
    ++attempt;
  }
}

}  // namespace vexorant::commands::transcription_core
