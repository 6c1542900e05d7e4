// The pre-analysis model chain walk: models in order, at most three attempts each, a
// retry only for the few transient texts, and one failure line per model at the end.
#include "commands/pre_analysis/analysis_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/pre_analysis/analysis_attempt.hpp"
#include "commands/pre_analysis/analysis_prompt.hpp"
#include "commands/pre_analysis/log_target.hpp"
#include "commands/pre_analysis/response_parsing.hpp"
#include "commands/pre_analysis/response_schema.hpp"
#include "logger/log.hpp"
#include "model/model_chains.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::pre_analysis {

namespace {

using nlohmann::json;

// Case-sensitive: "504 Gateway Timeout" is not retried, "operation timed out" neither.
constexpr std::string_view kRetryWords[] = {"timeout", "connection", "429", "503"};

// Decides from the error text alone whether try_model asks the same model again. Control runs from
// run_pre_analysis, which walks the chain, into try_model, which calls request_analysis up to
// three times; an error that fails this test ends the work on that model, and the next one gets
// its turn. A match anywhere in the text is enough, so new error wording can switch retries on or
// off.
bool worth_retrying(std::string_view error) {
  for (const std::string_view word : kRetryWords) {
    if (utils::contains(error, word)) return true;
  }
  return false;
}

// A run with nothing to analyse is a success, not an error. It keeps the language from the
// settings and names no analysed chunks.
model::PreAnalysisOutput empty_result(const PreAnalysisSettings& settings) {
  return model::PreAnalysisOutput{.glossary = {},
                                  .speakers = {},
                                  .primary_language = settings.primary_language,
                                  .analyzed_chunk_indices = {},
                                  .content_summary = std::nullopt};
}

// The outcome of the attempts on one model: the analysis, or the last error.
std::expected<model::PreAnalysisOutput, std::string> try_model(const model::GeminiModelConfig& model, const json& parts,
                                                               const json& schema,
                                                               const std::vector<std::size_t>& indices,
                                                               const PreAnalysisSettings& settings,
                                                               runtime::Sleeper& sleeper, std::stop_token stop) {
  std::string last_error;
  for (std::uint32_t attempt = 0; attempt < pre_analysis_max_attempts; ++attempt) {
    if (attempt > 0) {
      // Doubles the wait with each retry: attempt 1 shifts by 0 for 1 s, attempt 2 shifts by 1 for
      // 2 s. The first attempt skips this block, as its shift count would wrap around.
      const std::uint64_t delay = std::uint64_t{1} << (attempt - 1);
      logger::info(log_target, "[Sub:Analyze] Retrying analysis model {}/{} after {}s", attempt + 1,
                   pre_analysis_max_attempts, delay);
      sleeper.sleep_for(std::chrono::seconds(delay), stop);
    }
    // Checked after the wait because a stop request ends the wait early. It also catches a stop
    // that came before the first attempt.
    if (stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    auto text = request_analysis(model, parts, schema, settings.api_key, stop);
    if (text) {
      auto parsed = parse_pre_analysis_response(*text, indices);
      if (!parsed) return std::unexpected(std::move(parsed.error()));  // an unreadable answer is not asked again
      logger::info(log_target, "[Sub:Analyze] Extracted {} terms, {} speakers, language: {} (using model: {})",
                   parsed->glossary.size(), parsed->speakers.size(), parsed->primary_language, model.id);
      return parsed;
    }
    last_error = std::move(text.error());
    // The attempt count is tested here as well as in the loop head, so that the last failure
    // leaves without logging that a retry follows.
    if (!worth_retrying(last_error) || attempt + 1 >= pre_analysis_max_attempts) break;
    logger::warn(log_target, "[Sub:Analyze] Analysis model attempt {} failed and will retry", attempt + 1);
  }
  return std::unexpected(std::move(last_error));
}

}  // namespace

std::size_t pre_analysis_chunk_limit(const PreAnalysisSettings& settings, std::size_t count) {
  return settings.enabled ? std::min(count, max_pre_analysis_chunks) : 0;
}

// Recording is a side effect of building the text, so call this once per failure. A second call
// for the same error would count it twice with the breaker.
std::string gemini_call_error(const http::Error& error) {
  std::string text = "Failed to call Gemini API: " + error.text;
  gemini_circuit_breaker::record_gemini_failure(text);
  return text;
}

PreAnalysisResult run_pre_analysis(const std::vector<UploadedChunkRef>& chunks, const PreAnalysisSettings& settings,
                                   runtime::Sleeper& sleeper, std::stop_token stop) {
  const std::size_t limit = pre_analysis_chunk_limit(settings, chunks.size());
  // Switched off and an empty chunk list both end here, before any log line or request.
  if (limit == 0) return empty_result(settings);

  std::vector<std::size_t> indices;
  indices.reserve(limit);
  // Keeps each chunk's position in the plan, not the loop counter: if the list holds chunks 0 and
  // 2, the result names 0 and 2.
  for (std::size_t i = 0; i < limit; ++i) indices.push_back(static_cast<std::size_t>(chunks[i].index));
  logger::info(log_target, "[Sub:Analyze] Analyzing {} chunk(s) for glossary and speakers", limit);

  const std::string prompt = pre_analysis_prompt();
  const json schema = pre_analysis_response_schema();
  // Built once and only read afterwards, so every model and attempt gets the same parts: one per
  // chunk in list order, then the prompt. Two chunks make three parts.
  json parts = json::array();
  for (std::size_t i = 0; i < limit; ++i) {
    parts.push_back(json{{"fileData", {{"fileUri", chunks[i].uri}, {"mimeType", "audio/wav"}}}});
    logger::debug(log_target, "[Sub:Analyze] Added chunk {} (URI: {})", chunks[i].index + 1, chunks[i].uri);
  }
  parts.push_back(json{{"text", prompt}});

  const model::ModelChain chain = model::pre_analysis_models();
  std::vector<std::pair<std::string, std::string>> failures;
  for (std::size_t n = 0; n < chain.size(); ++n) {
    logger::info(log_target, "[Sub:Analyze] Trying analysis model ({}/{})", n + 1, chain.size());
    auto outcome = try_model(chain[n], parts, schema, indices, settings, sleeper, stop);
    // The first model with a readable answer ends the walk, and errors of earlier models are
    // dropped.
    if (outcome) return outcome;
    // A stopped run asks no further model.
    if (stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    logger::warn(log_target, "[Sub:Analyze] Analysis model failed after {} retries", pre_analysis_max_attempts);
    // Keeps one entry per model with the error of its last attempt, in chain order, for the joined
    // text below.
    failures.emplace_back(chain[n].display_name, std::move(outcome.error()));
  }
  return std::unexpected(fmt::format("All {} models in pre-analysis chain failed:\n{}", chain.size(),
                                     fmt::join(model::model_failure_lines(failures), "\n")));
}

// The chunks and settings are taken by value, so the references handed on stay valid for the whole
// run even when the starter's objects are gone. The sleeper is only referenced and must outlive
// the call.
PreAnalysisResult pre_analysis_task(std::vector<UploadedChunkRef> chunks, PreAnalysisSettings settings,
                                    runtime::Sleeper& sleeper, std::stop_token stop) {
  return run_pre_analysis(chunks, settings, sleeper, std::move(stop));
}

}  // namespace vexorant::commands::pre_analysis
