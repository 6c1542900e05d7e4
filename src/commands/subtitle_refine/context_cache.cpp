// Token counting, cache creation and cache deletion.
#include "commands/subtitle_refine/context_cache.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/streaming_gemini/gemini_request.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/whole_answer.hpp"
#include "commands/subtitle_refine/gemini_error_reply.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "http/status.hpp"
#include "json/io.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

namespace breaker = gemini_circuit_breaker;

// Sends the requests that count, store and delete the shared context of a chunked run, and turns
// each result into a value, an error text or a log line. Counting and creating take the same path:
// cooldown check, one POST through post_to, then unsent when no reply came or refused when its
// status is a failure, and last the reading of the answer. Both build the prompt with the same
// helpers, so what is counted has the same shape as what is cached. An answer that cannot be read
// is returned as an error but reported to the breaker neither as failure nor as success.
nlohmann::json system_instruction(std::string_view text) {
  return {{"parts", nlohmann::json::array({{{"text", text}}})}};
}

// The whole word data travels as a single entry, yet in an array, because the request's "contents"
// is a list of turns.
nlohmann::json data_contents(std::string_view data_message) {
  return nlohmann::json::array({streaming_gemini::user_text_content(std::string(data_message))});
}

// Request bodies name a model by its resource path, so an id "m" becomes "models/m"; the URL
// builder is given the bare id instead.
std::string model_resource(std::string_view model) { return fmt::format("models/{}", model); }

// A failed reply: its mapped text, reported to the breaker.
std::string refused(std::string_view label, std::string_view model, const http::Response& response) {
  // The caller and the breaker get the same mapped text, so what the breaker learns of a failure
  // is exactly what the run reports.
  std::string error = map_refine_gemini_error(label, model, response.head.status, response.text());
  breaker::record_gemini_failure(error);
  return error;
}

// A request that got no reply: the prefix and the transport text, reported to the breaker;
// a stopped request is "Cancelled" and says nothing about the service.
std::string unsent(std::string_view prefix, const http::Error& error) {
  if (error.kind == http::ErrorKind::Cancelled) return error.text;
  std::string text = fmt::format("{}{}", prefix, error.text);
  breaker::record_gemini_failure(text);
  return text;
}

// Takes the address as a result, so that an address that could not be built comes back as the same
// http::Error as a failed transport. Callers then handle both with one check, and unsent reports
// both to the breaker unless the kind is Cancelled.
std::expected<http::Response, http::Error> post_to(const std::expected<std::string, http::Error>& url,
                                                   std::string_view api_key, const nlohmann::json& body,
                                                   std::stop_token stop) {
  if (!url) return std::unexpected(url.error());
  return streaming_gemini::post_gemini_json(*url, api_key, body, std::move(stop));
}

}  // namespace

std::expected<std::uint64_t, std::string> count_refine_tokens(std::string_view api_key, std::string_view model,
                                                              std::string_view system_prompt,
                                                              std::string_view data_message, std::stop_token stop) {
  // Asked before anything is built or sent: during a cooldown the breaker's own text goes back
  // unchanged and no request leaves.
  if (auto open = breaker::check_gemini_cooldown("count tokens"); !open) return std::unexpected(open.error());
  // The prompt is wrapped as a full generate request because countTokens takes a system
  // instruction only in that form; bare "contents" would leave the system prompt out of the count.
  const nlohmann::json body = {{"generateContentRequest",
                                {{"model", model_resource(model)},
                                 {"systemInstruction", system_instruction(system_prompt)},
                                 {"contents", data_contents(data_message)}}}};
  auto response =
      post_to(streaming_gemini::gemini_model_method_url(model, "countTokens"), api_key, body, std::move(stop));
  if (!response) return std::unexpected(unsent("Failed to count tokens: ", response.error()));
  if (!response->head.success()) return std::unexpected(refused("count_tokens", model, *response));

  auto answer = json::read_text<nlohmann::json>(response->text());
  if (!answer) return std::unexpected(fmt::format("Failed to parse countTokens response: {}", answer.error()));
  // Stays 0 when the field is missing, negative, fractional or a string: 1200 gives 1200, while -1
  // or "1200" gives 0. Such an answer still counts as a success, so a caller must not read 0 as
  // proof of an empty prompt.
  std::uint64_t total = 0;
  if (answer->is_object()) {
    const auto found = answer->find("totalTokens");
    if (found != answer->end() && found->is_number_unsigned()) total = found->get<std::uint64_t>();
  }
  breaker::record_gemini_success();
  return total;
}

std::expected<std::string, std::string> create_refine_cache(std::string_view api_key, std::string_view model,
                                                            std::string_view system_prompt,
                                                            std::string_view data_message, std::stop_token stop) {
  if (auto open = breaker::check_gemini_cooldown("create Gemini cache"); !open) {
    return std::unexpected(open.error());
  }
  // The model stands in the body because the "cachedContents" address does not name one.
  const nlohmann::json body = {{"model", model_resource(model)},
                               {"displayName", refine_cache_display_name},
                               {"systemInstruction", system_instruction(system_prompt)},
                               {"contents", data_contents(data_message)},
                               {"ttl", refine_cache_ttl}};
  auto response = post_to(streaming_gemini::gemini_resource_url("cachedContents"), api_key, body, std::move(stop));
  if (!response) return std::unexpected(unsent("Failed to create Gemini cache: ", response.error()));
  if (!response->head.success()) return std::unexpected(refused("create_cache", model, *response));

  auto answer = json::read_text<nlohmann::json>(response->text());
  if (!answer) return std::unexpected(fmt::format("Failed to parse cache response: {}", answer.error()));
  // A non-object answer gets the end iterator, and the checks below run in this order so that the
  // iterator is dereferenced only when it points at a real member.
  const auto name = answer->is_object() ? answer->find("name") : answer->end();
  if (!answer->is_object() || name == answer->end() || !name->is_string()) {
    return std::unexpected(std::string("Cache response missing 'name' field"));
  }
  // Reached only with a usable name in hand; a successful status without one has already returned
  // as an error.
  breaker::record_gemini_success();
  return name->get<std::string>();
}

void delete_refine_cache(std::string_view api_key, std::string_view cache_name) {
  if (!breaker::check_gemini_cooldown("delete Gemini cache")) {
    logger::warn(log_target, "[Sub:Refine] Skipping Gemini cache deletion while cooldown is active: {}", cache_name);
    return;
  }
  // The name is used as the service returned it from create_refine_cache, collection prefix
  // included, so nothing is put before it here.
  const auto url = streaming_gemini::gemini_resource_url(cache_name);
  // A refused address is turned into the type of a failed request, so the check below logs both
  // cases and nothing is sent for a bad name.
  auto response = url ? streaming_gemini::delete_gemini_resource(*url, api_key)
                      : std::expected<http::Response, http::Error>(std::unexpected(url.error()));
  if (!response) {
    logger::warn(log_target, "Failed to delete cache: {}", response.error().text);
    return;
  }
  if (!response->head.success()) {
    logger::warn(log_target, "Cache deletion failed ({}): {}", http::status_text(response->head.status),
                 response->text());
  }
}

}  // namespace vexorant::commands::subtitle_refine
