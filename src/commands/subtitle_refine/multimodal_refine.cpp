// The model walk of audio refinement.
#include "commands/subtitle_refine/multimodal_refine.hpp"

#include <fmt/core.h>

#include "commands/streaming_gemini/gemini_client.hpp"
#include "commands/streaming_gemini/read_stream.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/send_stream_request.hpp"
#include "commands/subtitle_refine/gemini_key.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/multimodal_prompt.hpp"
#include "commands/subtitle_refine/multimodal_reply.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::subtitle_refine {

namespace gemini = streaming_gemini;

// Takes the model entry's own generation settings, adapts them for audio and wraps them with the
// message. Only the entry differs between tries of one refinement.
nlohmann::json multimodal_request_body(const model::GeminiModelConfig& entry, const std::string& audio_uri,
                                       const std::string& prompt, const nlohmann::json& response_schema) {
  nlohmann::json generation = model::generation_config_json_with_mime(entry, "application/json");
  // Erasing a key that is absent does nothing, so entries without the setting pass through
  // unchanged.
  generation.erase("thinkingConfig");  // the audio request sends no thinking settings
  generation["responseSchema"] = response_schema;
  // One message with two parts, the audio reference first and the prompt after it. json::array is
  // spelled out so that the nested braces cannot be taken for an object.
  const nlohmann::json parts =
      nlohmann::json::array({{{"fileData", {{"fileUri", audio_uri}, {"mimeType", "audio/wav"}}}}, {{"text", prompt}}});
  return {{"contents", nlohmann::json::array({{{"parts", parts}}})},
          {"generationConfig", std::move(generation)},
          {"safetySettings", gemini::gemini_safety_settings()}};
}

// Tries the models in chain order. Only a failed request or stream moves on to the next one; once
// a reply is read, its parsing result is final, whether segments or an error.
std::expected<std::vector<model::SubtitleSegment>, std::string> refine_multimodal(
    const std::vector<model::SubtitleSegment>& segments, const MultimodalRefineContext& context,
    const RefineServices& services) {
  if (segments.empty()) return segments;
  logger::info(log_target, "[Sub:Refine] Processing {} segments with audio URI", segments.size());
  auto key = get_gemini_api_key(services.keys);
  if (!key) return std::unexpected(std::move(key.error()));

  // The prompt and the schema do not depend on the model, so they are built once for all tries.
  const std::string prompt =
      build_multimodal_refine_prompt(segments, context.glossary, context.speakers, context.content_summary);
  const nlohmann::json schema = build_refine_response_schema();
  std::optional<std::string> last_error;

  const model::ModelChain chain = model::refine_models();
  for (std::size_t n = 0; n < chain.size(); ++n) {
    const model::GeminiModelConfig& entry = chain[n];
    logger::info(log_target, "[Sub:Refine] Multimodal: Trying refine model ({}/{})", n + 1, chain.size());
    const gemini::GeminiClient client =
        gemini::new_gemini_client(*key, entry.id, nlohmann::json::object(), services.stop);
    auto reply = gemini::read_gemini_reply(
        gemini::send_gemini_stream_request(client, multimodal_request_body(entry, context.audio_uri, prompt, schema)));
    // Comes before the look at the reply: a request that failed because of the stop must not be
    // logged as a model failure and start the next one. A reply that arrived in full is dropped as
    // well.
    if (services.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    if (!reply) {
      std::string error = gemini::fmt_gemini_client_error(reply.error());
      logger::warn(log_target, "[Sub:Refine] Multimodal: Model {} failed: {}. Trying fallback...", entry.id, error);
      last_error = std::move(error);
      continue;
    }
    // Reaching the token limit is only logged. The cut text still goes to the reply reader, which
    // can close it or pick out the finished objects.
    if (reply->finish_reason && reply->finish_reason->kind == gemini::GeminiFinishReason::Kind::MaxTokens) {
      logger::warn(log_target, "[Sub:Refine] Multimodal streaming response hit MAX_TOKENS (length: {})",
                   reply->text.size());
    }
    auto refined = parse_multimodal_refine_response(reply->text, segments, context.span);
    if (!refined) return std::unexpected(std::move(refined.error()));
    logger::info(log_target, "[Sub:Refine] Multimodal: Refine model succeeded ({} segments)", refined->size());
    return refined;
  }
  // "Unknown error" can appear only when the chain is empty, since each failed try sets
  // last_error.
  return std::unexpected(fmt::format("All models in refine chain failed (multimodal). Last error: {}",
                                     last_error.value_or("Unknown error")));
}

}  // namespace vexorant::commands::subtitle_refine
