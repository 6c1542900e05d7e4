// The model walk and the attempts of single-request refinement.
#include "commands/subtitle_refine/single_request.hpp"

#include <fmt/core.h>

#include <chrono>
#include <optional>
#include <utility>

#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/model_reply/reply_cleanup.hpp"
#include "commands/streaming_gemini/gemini_client.hpp"
#include "commands/streaming_gemini/read_stream.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/stream_generate_content.hpp"
#include "commands/subtitle_refine/chunk_reply.hpp"
#include "commands/subtitle_refine/gemini_key.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/refine_prompt.hpp"
#include "json/io.hpp"
#include "logger/log.hpp"
#include "model/model_chains.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

namespace gemini = streaming_gemini;
using model::SubtitleSegment;

// How one attempt ended.
struct AttemptOutcome {
  // Set only on success; a failed attempt leaves it empty and fills the error text instead.
  std::optional<std::vector<SubtitleSegment>> segments;
  std::string error;
  bool try_again = false;  // another attempt on the same model may help
};

// Sends one request and sorts its outcome into success, an error worth another attempt, or an
// error that ends this model. The words must not be empty, because the index of the last one is
// computed by subtracting one from their count. The attempt number k counts from zero.
AttemptOutcome attempt_once(const gemini::GeminiClient& client, const std::vector<nlohmann::json>& contents,
                            std::span<const model::WhisperWord> words, const model::GeminiModelConfig& entry,
                            std::uint32_t k) {
  auto reply = gemini::read_gemini_reply(gemini::stream_generate_content(client, contents, std::nullopt));
  // A cancelled request is returned without a warning and without asking for another attempt; the
  // caller then looks at the stop token before it records the error.
  if (!reply && reply.error().is_cancellation())
    return AttemptOutcome{.error = gemini::fmt_gemini_client_error(reply.error())};
  if (!reply) {
    AttemptOutcome outcome{.error = gemini::fmt_gemini_client_error(reply.error())};
    // The decision rests on the formatted error text, the same text that is reported if this model
    // fails.
    if (!error_handling::is_retryable_error(outcome.error)) {
      logger::warn(log_target, "[Sub:Refine] Refine model hit a non-retryable error");
    } else if (k + 1 < single_request_attempts) {
      // With three attempts, k = 0 and k = 1 ask for another one; at k = 2 the flag stays false
      // and the model is given up.
      logger::warn(log_target, "[Sub:Refine] Refine model attempt {} failed and will retry", k + 1);
      outcome.try_again = true;
    }
    return outcome;
  }
  // Reaching the output limit is only logged. The text still goes through the parse below, which
  // decides whether it can be used.
  if (reply->finish_reason && reply->finish_reason->kind == gemini::GeminiFinishReason::Kind::MaxTokens) {
    logger::warn(log_target, "[Sub:Refine] Model {} hit MAX_TOKENS (length: {})", entry.display_name,
                 reply->text.size());
  }

  // Code fences come off first, so that the comma repair and the parser work on the bare reply
  // text.
  auto lines = json::read_text<std::vector<model::WordIndexedSegment>>(
      model_reply::fix_trailing_commas(model_reply::strip_code_fences(reply->text)));
  if (!lines) return AttemptOutcome{.error = fmt::format("JSON parse error: {}", lines.error())};
  if (lines->empty()) return AttemptOutcome{.error = "Gemini returned an empty segments array", .try_again = true};
  // The range includes both ends: with 5 words it runs from 0 to 4.
  ChunkReplySegments built = segments_from_word_indices(*lines, words, WordRange{0, words.size() - 1});
  // One accepted line is enough for success; only a reply with none accepted counts as a failure.
  if (built.accepted == 0) {
    return AttemptOutcome{.error = "Failed to reconstruct segments from word indices", .try_again = true};
  }
  return AttemptOutcome{.segments = std::move(built.segments)};
}

}  // namespace

// Walks the chain in order and returns the first usable answer. A missing key ends the call before
// any model is tried, and a stop request ends it with the cancellation text instead of the list of
// model failures.
std::expected<std::vector<SubtitleSegment>, std::string> refine_single_request(
    std::span<const model::WhisperWord> words, const RefineRunConfig& config, const RefineServices& services) {
  auto key = get_gemini_api_key(services.keys);
  if (!key) return std::unexpected(std::move(key.error()));
  // Built once, since every model and every attempt sends the same prompt.
  const std::string prompt = build_refine_prompt(words, config);

  const model::ModelChain chain = model::refine_models();
  // One entry per failed model, in chain order: its display name and the error of its last
  // attempt. Errors of earlier attempts are overwritten.
  std::vector<std::pair<std::string, std::string>> failures;
  for (std::size_t n = 0; n < chain.size(); ++n) {
    const model::GeminiModelConfig& entry = chain[n];
    logger::info(log_target, "[Sub:Refine] Trying refine model ({}/{})", n + 1, chain.size());
    const gemini::GeminiClient client = gemini::new_gemini_client(
        *key, entry.id, model::generation_config_json_with_mime(entry, "application/json"), services.stop);
    const std::vector<nlohmann::json> contents{gemini::user_text_content(prompt)};

    std::optional<std::string> last_error;
    for (std::uint32_t k = 0; k < single_request_attempts; ++k) {
      if (k > 0) {
        // The shift doubles the wait each time: k = 1 gives 1 s and k = 2 gives 2 s. It needs k
        // above zero, which the condition around it ensures.
        const std::chrono::seconds wait{std::int64_t{1} << (k - 1)};
        logger::info(log_target, "[Sub:Refine] Retrying refine model {}/{} after {}s", k + 1, single_request_attempts,
                     wait.count());
        services.sleeper->sleep_for(wait, services.stop);
      }
      // Tested after the wait as well, so that a stop requested during it does not lead to another
      // request.
      if (services.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
      AttemptOutcome outcome = attempt_once(client, contents, words, entry, k);
      // Success is looked at before the stop token, so segments that are already complete are
      // returned even if a stop came in meanwhile.
      if (outcome.segments) {
        logger::info(log_target, "[Sub:Refine] Refine model succeeded ({} segments)", outcome.segments->size());
        return std::move(*outcome.segments);
      }
      // Must come before the error is stored; otherwise a cancelled attempt would be listed as a
      // failure of the model and the walk would go on to the next one.
      if (services.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
      last_error = std::move(outcome.error);
      if (!outcome.try_again) break;
    }
    if (last_error) {
      logger::warn(log_target, "[Sub:Refine] Refine model failed after {} retries", single_request_attempts);
      failures.emplace_back(entry.display_name, std::move(*last_error));
    }
  }

  std::string lines;
  for (const std::string& line : model::model_failure_lines(failures)) {
    // The line feed goes in front of each line but the first, so the message does not end in one.
    if (!lines.empty()) lines.push_back('\n');
    lines += line;
  }
  return std::unexpected(fmt::format("All {} models in refine chain failed:\n{}", chain.size(), lines));
}

}  // namespace vexorant::commands::subtitle_refine
