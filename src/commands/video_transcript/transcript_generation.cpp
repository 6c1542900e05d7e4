// The transcript model chain walk and the chunk loop.
#include "commands/video_transcript/transcript_generation.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/streaming_gemini/read_stream.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/stream_generate_content.hpp"
#include "commands/video_transcript/log_target.hpp"
#include "commands/video_transcript/transcript_prompt.hpp"
#include "commands/video_transcript/transcript_text.hpp"
#include "commands/video_transcript/transcript_validation.hpp"
#include "logger/log.hpp"
#include "model/model_chains.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::video_transcript {
namespace {

namespace gemini = streaming_gemini;

// Sends cue text to Gemini chunk by chunk and falls back from model to model. The outer entry
// points lead to generate_transcript_from_segments, which cuts the cues and handles the chunks
// strictly in order; each chunk starts again at the first model of the chain. Within a model,
// request and stream errors may be retried, while a badly formed reply moves straight on to the
// next model. The stop token in env is checked between chunks, before each request and after each
// failed model, and a stop is reported with the shared cancellation text instead of a model error.
constexpr std::uint32_t kAttemptsPerModel = 3;

// Whether another attempt on the same model may follow the failed attempt `k` (from 0).
bool may_retry(const std::string& error, std::uint32_t k) {
  // With three attempts, k = 0 and k = 1 may be followed by another and k = 2 may not, whatever
  // the error.
  return k + 1 < kAttemptsPerModel && error_handling::is_retryable_error(error);
}

}  // namespace

std::expected<std::string, std::string> generate_video_transcript(std::string_view prompt, std::string_view api_key,
                                                                  std::size_t chunk_index, std::size_t chunk_count,
                                                                  const ai_subtitles::ModelCallEnv& env) {
  const std::size_t c = chunk_index + 1;
  const std::size_t t = chunk_count;
  const model::ModelChain models = model::transcript_models();
  // One display name and last error per model that gave up, in chain order; used only when the
  // whole chain fails.
  std::vector<std::pair<std::string, std::string>> failures;

  for (std::size_t j = 0; j < models.size(); ++j) {
    const model::GeminiModelConfig& entry = models[j];
    logger::info(log_target, "[Transcript] Chunk {}/{}: Trying transcript model ({}/{})", c, t, j + 1, models.size());
    // The client and the contents are built once per model and shared by its attempts; a retry
    // sends the same request again.
    const gemini::GeminiClient client =
        gemini::new_gemini_client(api_key, entry.id, model::generation_config_json(entry), env.stop);
    const std::vector<nlohmann::json> contents = {gemini::user_text_content(std::string(prompt))};
    std::uint32_t attempts = 0;
    std::string last_error;
    std::optional<std::string> result;
    bool stop = false;

    while (!stop && attempts < kAttemptsPerModel) {
      // k is the index of this attempt and attempts the number begun, so the failure log below can
      // print attempts as it stands.
      const std::uint32_t k = attempts++;
      if (k >= 1) {
        // The wait doubles: none before the first attempt, 1 second before the second (k = 1) and
        // 2 seconds before the third (k = 2).
        const std::uint32_t wait = 1U << (k - 1);
        logger::info(log_target, "[Transcript] Chunk {}/{}: Retrying transcript model {}/{} after {}s", c, t, k + 1,
                     kAttemptsPerModel, wait);
        env.sleeper->sleep_for(std::chrono::seconds(wait), env.stop);
      }
      // Checked after the wait, so that a stop arriving during it prevents the next request.
      if (env.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
      auto stream = gemini::stream_generate_content(client, contents, std::nullopt);
      if (!stream) {
        last_error = gemini::fmt_gemini_client_error(stream.error());
        // An error that is not retryable ends this model after one attempt; the outer loop then
        // tries the next one.
        stop = !may_retry(last_error, k);
        continue;
      }
      auto reply = gemini::read_gemini_stream(std::move(*stream));
      if (!reply) {
        last_error = gemini::fmt_gemini_client_error(reply.error());
        logger::warn(log_target, "[Transcript] Model {}: {}", entry.display_name, last_error);
        // An error while reading the stream follows the same retry rule as one while opening it.
        // Text received before the error is not used.
        stop = !may_retry(last_error, k);
        continue;
      }
      // Reaching the token limit is logged but is no failure in itself; the validation below
      // decides whether the text is accepted.
      if (reply->finish_reason && reply->finish_reason->kind == gemini::GeminiFinishReason::Kind::MaxTokens) {
        logger::warn(log_target, "[Transcript] Model {} hit MAX_TOKENS (length: {})", entry.display_name,
                     reply->text.size());
      }
      if (auto valid = validate_transcript_output(reply->text); !valid) {
        last_error = fmt::format("format validation failed: {}", valid.error());
        logger::warn(log_target, "[Transcript] Model {}: {}", entry.display_name, last_error);
        // No retry after a format failure, even when attempts remain: the next model gets the
        // chunk instead.
        stop = true;
        continue;
      }
      result = clean_transcript_text(reply->text);
      stop = true;
    }

    if (result) {
      logger::info(log_target, "[Transcript] Chunk {}/{}: Transcript model succeeded", c, t);
      return std::move(*result);
    }
    // A stop during the last attempt can surface as an ordinary request error. Testing the token
    // here keeps it from being recorded as a model failure and from starting the next model.
    if (env.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    // last_error is moved out, which is fine because each model declares a new one.
    failures.emplace_back(entry.display_name, std::move(last_error));
    logger::warn(log_target, "[Transcript] Chunk {}/{}: Transcript model failed after {} attempts", c, t, attempts);
  }

  return std::unexpected(fmt::format("Chunk {}/{} failed after trying all {} models:\n{}", c, t, models.size(),
                                     fmt::join(model::model_failure_lines(failures), "\n")));
}

std::expected<std::string, std::string> generate_transcript_from_segments(
    const std::vector<model::SubtitleSegment>& segments, const TranscriptRequest& request, std::string_view api_key,
    const ai_subtitles::ModelCallEnv& env) {
  const auto chunks = split_segments_into_hour_chunks(segments);
  logger::info(log_target, "[Transcript] Processing {} segments in {} chunks (60 min each)", segments.size(),
               chunks.size());
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Between hour chunks: a stopped run asks for no further chunk.
    if (env.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    logger::info(log_target, "[Transcript] Chunk {}/{}: {} segments", i + 1, chunks.size(), chunks[i].size());
    const std::string prompt = build_transcript_prompt(chunks[i], request.language);
    auto text = generate_video_transcript(prompt, api_key, i, chunks.size(), env);
    // Texts of earlier chunks are dropped here; the caller gets either the whole transcript or an
    // error.
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  // The blank line matches the paragraph separator the prompt asks for, so a chunk border reads
  // like any other paragraph break. A single chunk is returned without a separator.
  return fmt::format("{}", fmt::join(texts, "\n\n"));
}

std::expected<std::string, std::string> generate_transcript_text(const std::vector<model::SubtitleSegment>& cues,
                                                                 std::string_view language,
                                                                 const ai_subtitles::ModelCallEnv& env) {
  const std::optional<std::string> key = api_keys::read_api_key("gemini", env.keys);
  if (!key) return std::unexpected(std::string("Gemini API key not configured"));
  // The defaults fill the title and speaker names; the caller's language replaces "auto", and an
  // empty one has the same effect as "auto".
  TranscriptRequest request = default_transcript_request();
  request.language = std::string(language);
  return generate_transcript_from_segments(cues, request, *key, env);
}

}  // namespace vexorant::commands::video_transcript
