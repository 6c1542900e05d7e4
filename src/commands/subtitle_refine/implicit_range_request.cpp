// The range request that repeats the system prompt and all words, for the service's own
// prefix caching.
#include <fmt/core.h>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/streaming_gemini/first_part_text.hpp"
#include "commands/streaming_gemini/gemini_request.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/whole_answer.hpp"
#include "commands/subtitle_refine/chunk_attempts.hpp"
#include "commands/subtitle_refine/chunk_prompts.hpp"
#include "commands/subtitle_refine/chunk_reply.hpp"
#include "commands/subtitle_refine/gemini_error_reply.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/range_requests.hpp"
#include "json/io.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

namespace breaker = gemini_circuit_breaker;

// The cached token count as the answer wrote it, when it names one.
std::optional<std::string> cached_token_count(const nlohmann::json& answer) {
  // An answer that is not a JSON object has no members to find, so it ends here as "no count" too.
  const auto usage = answer.find("usageMetadata");
  if (usage == answer.end() || !usage->is_object()) return std::nullopt;
  const auto cached = usage->find("cachedContentTokenCount");
  if (cached == usage->end()) return std::nullopt;
  // Written back as JSON text, so any value type is accepted; the result serves the log line only.
  return json::write_text(*cached);
}

}  // namespace

// The address and the body are built once and shared by all attempts; each attempt posts them,
// then checks transport, status, JSON, text and segments in that order and returns at the first
// failure. This function checks the cooldown once, before the first attempt. The generation config
// and the sleeper are dereferenced unchecked, so both pointers must be set.
RangeResult implicit_cache_refine_range(const RangeRequest& request, std::string_view system_prompt,
                                        std::string_view data_text) {
  if (auto open = breaker::check_gemini_cooldown("implicit cache request"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  const RefineChunk& chunk = request.chunk;
  const auto url = streaming_gemini::gemini_model_method_url(request.model, "generateContent");
  // The parts that are the same for every range, system prompt and word data, come before the
  // instruction that names the range. Prefix caching matches from the start of a request, so
  // putting the range first would leave the chunks no long common prefix.
  const nlohmann::json body = {
      {"systemInstruction", {{"parts", nlohmann::json::array({{{"text", system_prompt}}})}}},
      {"contents",
       nlohmann::json::array({streaming_gemini::user_text_content(std::string(data_text)),
                              streaming_gemini::user_text_content(range_instruction(chunk.start_idx, chunk.end_idx))})},
      {"generationConfig", *request.generation_config}};

  return run_chunk_attempts(
      chunk.chunk_id, request.max_attempts, " (implicit cache)", *request.sleeper, request.stop,
      [&](std::uint32_t attempt) -> RangeResult {
        // An address that could not be built takes the same path as a failed transport, inside the
        // attempt.
        auto response = url ? streaming_gemini::post_gemini_json(*url, request.api_key, body, request.stop)
                            : std::expected<http::Response, http::Error>(std::unexpected(url.error()));
        // Must come before the general failure check: a stopped request keeps its plain text,
        // without the "Request failed" prefix, and is not reported to the breaker.
        if (!response && response.error().kind == http::ErrorKind::Cancelled) {
          return std::unexpected(std::move(response.error().text));
        }
        if (!response) {
          std::string error = fmt::format("Request failed: {}", response.error().text);
          // Recorded inside the attempt, so every attempt that fails this way is reported
          // separately.
          breaker::record_gemini_failure(error);
          logger::warn(log_target, "Chunk {} request error (attempt {}): {}", chunk.chunk_id, attempt,
                       response.error().text);
          return std::unexpected(std::move(error));
        }
        const std::string reply_body = response->text();
        if (!response->head.success()) {
          std::string error =
              map_refine_gemini_error("implicit_cache_generate", request.model, response->head.status, reply_body);
          breaker::record_gemini_failure(error);
          // The rate limit is looked for in the raw reply, because the mapped error carries only
          // the status fields and not the service's message.
          log_chunk_request_failure(chunk.chunk_id, attempt, mentions_rate_limit(reply_body), error);
          return std::unexpected(std::move(error));
        }

        // From here on the service has replied with success, so unreadable JSON, missing text or
        // unusable segments fail the attempt without a failure report to the breaker.
        auto answer = json::read_text<nlohmann::json>(reply_body);
        if (!answer) {
          logger::warn(log_target, "Chunk {} JSON parse error (attempt {}): {}", chunk.chunk_id, attempt,
                       answer.error());
          return std::unexpected(fmt::format("Failed to parse response JSON: {}", answer.error()));
        }
        // The result is a view and not a copy, so the parsed answer has to stay in scope until the
        // segments have been read from the text.
        const std::optional<std::string_view> text = streaming_gemini::first_part_text(*answer);
        if (!text) {
          logger::warn(log_target, "Chunk {} no text in response (attempt {})", chunk.chunk_id, attempt);
          return std::unexpected(std::string("Failed to extract text from response"));
        }

        // The parser gets the full word list together with the chunk's own range, the same indexes
        // that the instruction in the body named.
        auto parsed = parse_refine_chunk_response(*text, request.words, WordRange{chunk.start_idx, chunk.end_idx});
        if (!parsed) {
          logger::warn(log_target, "Chunk {} parse error (attempt {}): {}", chunk.chunk_id, attempt, parsed.error());
          return std::unexpected(std::move(parsed.error()));
        }
        if (const auto cached = cached_token_count(*answer)) {
          logger::info(log_target, "Chunk {} implicit cache hit: {} tokens cached", chunk.chunk_id, *cached);
        }
        // Success is reported only once the segments have parsed, so a reply that was delivered
        // but unusable does not count as one.
        breaker::record_gemini_success();
        return std::move(parsed->segments);
      });
}

}  // namespace vexorant::commands::subtitle_refine
