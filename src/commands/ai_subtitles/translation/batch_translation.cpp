// The translation model chain walk of one batch.
#include "commands/ai_subtitles/translation/batch_translation.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/translation/translation_prompt.hpp"
#include "commands/api_keys/api_key_read.hpp"
#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/model_reply/reply_cleanup.hpp"
#include "commands/streaming_gemini/read_stream.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/stream_generate_content.hpp"
#include "json/io.hpp"
#include "logger/log.hpp"
#include "model/model_chains.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace gemini = streaming_gemini;

// Counts all calls to one model, the first included. The literal 2 in the retry warning below is
// this value less one, so the two must change together.
constexpr std::uint32_t kAttemptsPerModel = 3;

}  // namespace

// Success, a cancel and a permanent error return from inside the loops. Only retryable errors,
// unreadable replies and wrong cue counts let the walk go on, so the final error is reached when
// each model has failed in one of these ways.
std::expected<std::vector<model::SubtitleSegment>, std::string> translate_batch_with_models(
    const std::vector<model::SubtitleSegment>& segments, std::string_view target_language,
    const std::vector<GlossaryTermRow>& glossary, const std::vector<std::string>& context, const ModelCallEnv& env) {
  const std::optional<std::string> key = api_keys::read_api_key("gemini", env.keys);
  if (!key) return std::unexpected(std::string("Gemini API key not configured"));

  const std::string prompt = build_translation_prompt(segments, target_language, glossary, context);
  const model::ModelChain models = model::translation_models();
  std::vector<std::pair<std::string, std::string>> failures;

  for (std::size_t i = 0; i < models.size(); ++i) {
    const model::GeminiModelConfig& entry = models[i];
    logger::info(log_target, "[Sub:Translate] Trying translation model ({}/{})", i + 1, models.size());
    const gemini::GeminiClient client = gemini::new_gemini_client(
        *key, entry.id, model::generation_config_json_with_mime(entry, "application/json"), env.stop);
    const std::vector<nlohmann::json> contents = {gemini::user_text_content(prompt)};
    // Declared per model, so that the failure line of one model cannot carry the error of another.
    std::optional<std::string> last_error;

    for (std::uint32_t a = 0; a < kAttemptsPerModel; ++a) {
      if (a > 0) {
        // The wait doubles: a = 1 gives 1 s and a = 2 gives 2 s. The first attempt, a = 0, must
        // not get here, since a - 1 would wrap.
        const std::uint32_t wait = 1U << (a - 1);
        logger::info(log_target, "[Sub:Translate] Retrying translation model {}/{} after {}s", a + 1, kAttemptsPerModel,
                     wait);
        env.sleeper->sleep_for(std::chrono::seconds(wait), env.stop);
      }
      // Checked after the wait, which is handed the same stop token, so that a cancelled run does
      // not send another request.
      if (env.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));

      auto reply = gemini::read_gemini_reply(gemini::stream_generate_content(client, contents, std::nullopt));
      // A stop during the stream must be told apart before the error is classified, or it could be
      // retried or reported as a model failure. A reply that arrived in full is still used.
      if (!reply && env.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
      if (!reply) {
        std::string error = gemini::fmt_gemini_client_error(reply.error());
        if (!error_handling::is_retryable_error(error)) {
          logger::error(log_target, "[Sub:Translate] Permanent error: {}", error);
          return std::unexpected(std::move(error));
        }
        // Warns for a = 0 and a = 1 only, as no further attempt follows a = 2.
        if (a < 2)
          logger::warn(log_target, "[Sub:Translate] Translation model attempt {} failed and will retry", a + 1);
        last_error = std::move(error);
        continue;
      }

      // A reply cut at the token limit is only logged here. The parse and count checks below
      // decide whether it can be used.
      if (reply->finish_reason && reply->finish_reason->kind == gemini::GeminiFinishReason::Kind::MaxTokens) {
        logger::warn(log_target, "[Sub:Translate] Model {} hit MAX_TOKENS (length: {})", entry.display_name,
                     reply->text.size());
      }
      // The whole repaired reply must be the array: a code fence or prose around it fails.
      auto parsed = json::read_text<std::vector<model::SubtitleSegment>>(model_reply::fix_trailing_commas(reply->text));
      // An unreadable reply gives up on this model at once and moves to the next, whereas a wrong
      // count below asks the same model again.
      if (!parsed) {
        last_error = "JSON parse error: " + parsed.error();
        break;
      }
      if (parsed->size() != segments.size()) {
        last_error = fmt::format("CountMismatch: expected {}, got {}", segments.size(), parsed->size());
        logger::warn(log_target, "[Sub:Translate] Translation model returned unexpected segment count (attempt {}/{})",
                     a + 1, kAttemptsPerModel);
        continue;
      }
      logger::info(log_target, "[Sub:Translate] Translation model succeeded ({} segments)", parsed->size());
      // The model gives the texts only: its times, shifted or negative as they may come,
      // would move the cues off the media's timeline.
      std::vector<model::SubtitleSegment> translated = segments;
      // Cues are paired by position, which relies on the count check above: reply item k supplies
      // the text of sent cue k.
      for (std::size_t k = 0; k < translated.size(); ++k) translated[k].text = std::move((*parsed)[k].text);
      return translated;
    }

    // Each way out of the attempt loop that does not return has set the error, so a model that
    // failed adds one line to the final message.
    if (last_error) {
      logger::warn(log_target, "[Sub:Translate] Translation model failed after {} retries", kAttemptsPerModel);
      failures.emplace_back(entry.display_name, std::move(*last_error));
    }
  }

  return std::unexpected(fmt::format("Translation failed after trying all {} models:\n{}", models.size(),
                                     fmt::join(model::model_failure_lines(failures), "\n")));
}

}  // namespace vexorant::commands::ai_subtitles
