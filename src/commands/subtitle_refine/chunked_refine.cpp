// Token count, mode choice, cache life, chunk tasks and the merge of their segments.
#include "commands/subtitle_refine/chunked_refine.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#include "commands/subtitle_refine/chunk_prompts.hpp"
#include "commands/subtitle_refine/chunk_task.hpp"
#include "commands/subtitle_refine/context_cache.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/unrefined_lines.hpp"
#include "json/display_text.hpp"
#include "logger/log.hpp"
#include "runtime/semaphore.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

using model::SubtitleSegment;

// Refines a long transcript by cutting it into index ranges, sending each to the model as its own
// task and merging the segments. refine_with_context_cache leads: it fills a shared record, lets
// choose_context_mode count tokens and try for a cache, plans the chunks, runs them and cleans up
// before it judges the results. The tasks share that record, which they only read, and a counter
// of finished chunks. A single failed chunk keeps its words unrefined; the run fails when it is
// stopped, when all chunks fail or when the cache is refused for a reason other than capacity.
constexpr std::uint32_t kAttemptsPerChunk = 3;
// Two neighbouring segments with equal text count as one when their start times differ by less
// than this.
constexpr double kDuplicateWindow = 0.1;

// Cache refusals after which every request carries the whole transcript instead.
bool is_cache_capacity_refusal(std::string_view error) {
  // The choice rests on the wording of the error text, matched by substring, so a change in how
  // create_refine_cache words its errors can turn a fallback into a failed run.
  return utils::contains_any(error, {"limit=0", "too large", "RESOURCE_EXHAUSTED"});
}

// Two fields encode three modes: a cache name means the explicit cache, the flag means standalone
// chunks, and neither means implicit caching. Both are never set together, because standalone mode
// returns before a cache is made.
struct ContextMode {
  std::optional<std::string> cache_name;
  bool standalone = false;
};

// Counts the tokens and picks the mode; fails only when the cache could not be made for
// a reason other than its size.
std::expected<ContextMode, std::string> choose_context_mode(std::span<const model::WhisperWord> words,
                                                            std::string_view api_key, const RefineEvents& events,
                                                            const model::GeminiModelConfig& entry,
                                                            std::string_view system_prompt,
                                                            std::string_view data_message, std::stop_token stop) {
  ContextMode mode;
  const std::int64_t limit = entry.context_limit;
  // A failed count does not end the run by itself. `total` stays in scope in the else branches,
  // which is how the last one can log its error.
  if (auto total = count_refine_tokens(api_key, entry.id, system_prompt, data_message, stop)) {
    logger::info(log_target, "[Sub:Refine] Token count: {} (model: {}, limit: {})", *total, entry.id, limit);
    events.emit("token_count", fmt::format("Token count: {}/{}", *total, limit),
                nlohmann::json{{"total_tokens", *total}, {"context_limit", limit}, {"model", entry.id}});
    // The count is unsigned, so a negative bound is settled before the cast; cast, it would become
    // a huge number that no count exceeds.
    const auto above = [&total](std::int64_t bound) { return bound < 0 || *total > static_cast<std::uint64_t>(bound); };
    if (above(limit)) {
      logger::warn(log_target, "Token count ({}) exceeds model context limit ({}), using standalone chunk mode", *total,
                   limit);
      mode.standalone = true;
    } else if (above(limit * 90 / 100)) {
      // With a limit of 1,000,000 the threshold is 900,000: a count of 950,000 gets this warning
      // and still goes on to try the cache.
      logger::warn(log_target, "Token count ({}) is close to model limit ({}), explicit cache may fail", *total, limit);
    }
  } else if (stop.stop_requested()) {
    // A stop can be the very reason the count failed. Without this branch a cancelled run would
    // take it for a harmless failure and go on to create a cache.
    return std::unexpected(std::string(utils::cancelled_error));
  } else {
    logger::warn(log_target, "Failed to count tokens (continuing anyway): {}", total.error());
  }

  if (mode.standalone) {
    events.emit("cache_skip", "Token limit exceeded, using standalone chunk mode");
    return mode;
  }
  events.emit("cache_creating", "Creating Gemini cache...",
              nlohmann::json{{"word_count", words.size()}, {"model", entry.id}});
  // Filled with the same prompt and message that were counted above. From here on the cache exists
  // outside the program, and the caller has to delete it by the name returned in the mode.
  auto created = create_refine_cache(api_key, entry.id, system_prompt, data_message, stop);
  if (created) {
    events.emit("cache_created", "Cache created successfully", nlohmann::json{{"cache_name", *created}});
    mode.cache_name = std::move(*created);
    return mode;
  }
  // Returning with both fields unset is what selects implicit caching.
  if (is_cache_capacity_refusal(created.error())) {
    events.emit("cache_fallback", "Explicit cache unavailable, falling back to implicit cache");
    return mode;
  }
  return std::unexpected(std::move(created.error()));
}

// After the tasks are awaited, each chunk is either in `results` or in `failed`, and errors[i]
// belongs to failed[i], as the two grow together.
struct ChunkOutcomes {
  std::vector<std::pair<std::vector<SubtitleSegment>, std::size_t>> results;  // segments, chunk id
  std::vector<std::string> errors;
  std::vector<RefineChunk> failed;  // the chunks of the errors
};

// Starts the chunk tasks in chunk order, each once a permit is free, and awaits them in
// the same order.
ChunkOutcomes run_chunk_tasks(const std::vector<RefineChunk>& chunks, std::size_t concurrency, bool standalone,
                              const RefineEvents& events, std::shared_ptr<const RefineChunkShared> shared,
                              runtime::Runtime& runtime) {
  // Limits how far the starting loop runs ahead: with 2 permits, the third chunk is not spawned
  // until one of the first two has given its permit back.
  runtime::Semaphore permits(concurrency);
  auto completed = std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<std::future<RangeResult>> handles;
  handles.reserve(chunks.size());
  for (const RefineChunk& chunk : chunks) {
    RefineChunkJob job{.permit = permits.acquire(),
                       .chunk = chunk,
                       .max_attempts = kAttemptsPerChunk,
                       .total_chunks = chunks.size(),
                       .standalone = standalone,
                       .events = events,
                       .shared = shared,
                       .completed = completed};
    // The task owns the job and its permit. The runtime's own handle is let go at once, so
    // that a task the runtime drops unrun (it is shutting down) is destroyed with it: the
    // permit comes back and the chunk reads as a broken task instead of blocking the loop.
    std::promise<RangeResult> outcome;
    // The future has to be taken before the promise moves into the lambda; afterwards `outcome`
    // has no shared state left here.
    handles.push_back(outcome.get_future());
    (void)runtime.spawn([job = std::move(job), outcome = std::move(outcome)]() mutable {
      try {
        outcome.set_value(refine_chunk_task(std::move(job)));
      } catch (...) {
        // Carries an exception over to the awaiting side, where get() throws it again and it
        // becomes the error of this chunk.
        outcome.set_exception(std::current_exception());
      }
    });
  }

  ChunkOutcomes outcomes;
  // The handles were added in chunk order, so index i ties a result to chunks[i] in whatever order
  // the tasks finish. Waiting for each of them also means that no task is still at work when this
  // function returns.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    try {
      RangeResult result = handles[i].get();
      if (result) {
        outcomes.results.emplace_back(std::move(*result), chunks[i].chunk_id);
        // Skips the line at the bottom of the loop, which the returned errors and both kinds of
        // exception reach to record the chunk as failed.
        continue;
      }
      outcomes.errors.push_back(std::move(result.error()));
    } catch (const std::exception& failure) {
      // A promise destroyed without a value arrives here as std::future_error, so a dropped task
      // is handled like any other failed chunk.
      outcomes.errors.push_back(fmt::format("Task panic: {}", failure.what()));
    } catch (...) {
      outcomes.errors.push_back("Task panic: unknown failure");
    }
    outcomes.failed.push_back(chunks[i]);
  }
  return outcomes;
}

std::vector<SubtitleSegment> merge_chunk_segments(ChunkOutcomes& outcomes) {
  // The unrefined segments of failed chunks were appended last, so `results` is not in chunk
  // order. Sorting by id first gives the later stable sort by start time a sound order for ties:
  // equal starts keep the order of their chunks.
  std::stable_sort(outcomes.results.begin(), outcomes.results.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<SubtitleSegment> joined;
  for (auto& [segments, chunk_id] : outcomes.results) {
    std::move(segments.begin(), segments.end(), std::back_inserter(joined));
  }
  std::stable_sort(joined.begin(), joined.end(),
                   [](const SubtitleSegment& a, const SubtitleSegment& b) { return a.start < b.start; });
  std::vector<SubtitleSegment> kept;
  kept.reserve(joined.size());
  for (SubtitleSegment& segment : joined) {
    // Each segment is compared with the last kept one alone. Equal texts starting at 12.00 and
    // 12.05 leave the first, with its own end time; at 12.00 and 12.20 both stay, as do different
    // texts that start together.
    if (!kept.empty() && std::abs(segment.start - kept.back().start) < kDuplicateWindow &&
        segment.text == kept.back().text) {
      continue;
    }
    kept.push_back(std::move(segment));
  }
  return kept;
}

}  // namespace

std::size_t clamp_refine_concurrency(std::size_t concurrency) {
  // The lower bound matters: with 0 permits, run_chunk_tasks would wait for its first one for
  // ever.
  return std::clamp<std::size_t>(concurrency, 1, max_refine_concurrency);
}

std::vector<RefineChunk> plan_refine_chunks(std::size_t word_count) {
  std::vector<RefineChunk> chunks;
  for (std::size_t start = 0, id = 0; start < word_count; start += refine_chunk_size, ++id) {
    // `end_idx` is inclusive, hence the - 1; the loop condition makes every chunk hold at least
    // one word, so it cannot wrap. With a chunk size of 100, 250 words would give 0-99, 100-199
    // and 200-249.
    chunks.push_back(RefineChunk{
        .chunk_id = id, .start_idx = start, .end_idx = std::min(start + refine_chunk_size, word_count) - 1});
  }
  return chunks;
}

// Gives "[]" for no texts. Each entry is quoted, so a comma inside an error message does not read
// as the border between two entries.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::quoted_for_display(texts[i]);
  }
  out.push_back(']');
  return out;
}

std::expected<std::vector<SubtitleSegment>, std::string> refine_with_context_cache(
    std::span<const model::WhisperWord> words, std::string_view api_key, const RefineEvents& events,
    const RefineRunConfig& config, const model::GeminiModelConfig& entry, const RefineServices& services) {
  // Must be complete before the first task starts. From then on the tasks see it as const and read
  // it side by side without a lock, so nothing may write to it later.
  auto shared = std::make_shared<RefineChunkShared>();
  shared->api_key = std::string(api_key);
  shared->model = entry.id;
  shared->words.assign(words.begin(), words.end());
  shared->generation_config = model::generation_config_json(entry);
  shared->system_prompt = std::string(chunk_system_prompt(config.language));
  shared->language = config.language;
  shared->data_message = word_data_message(words);
  shared->sleeper = services.sleeper;
  shared->stop = services.stop;

  // The prompt and the message are passed as views of the strings in `shared`, so those fields
  // have to be set before this call.
  auto mode =
      choose_context_mode(words, api_key, events, entry, shared->system_prompt, shared->data_message, services.stop);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // Each chunk task chooses the explicit cache by this field, so it has to be filled before
  // run_chunk_tasks.
  shared->cache_name = mode->cache_name;

  const std::vector<RefineChunk> chunks = plan_refine_chunks(words.size());
  const std::size_t concurrency = clamp_refine_concurrency(config.concurrency);
  events.emit("processing_start", fmt::format("Processing {} chunks (concurrency: {})", chunks.size(), concurrency),
              nlohmann::json{{"num_chunks", chunks.size()},
                             {"chunk_size", refine_chunk_size},
                             {"max_concurrent", concurrency},
                             {"use_explicit_cache", mode->cache_name.has_value()}});

  // Comes back once every task has ended or been dropped. The deletion below depends on that: an
  // earlier one would take the cache from requests that still name it.
  ChunkOutcomes outcomes = run_chunk_tasks(chunks, concurrency, mode->standalone, events, shared, *services.runtime);

  // The cache is paid for while it lives, so it goes however the chunks ended. A stopped
  // run sends this one request still: it cleans up what the run made and starts no work.
  if (mode->cache_name) delete_refine_cache(api_key, *mode->cache_name);
  // Judged before the outcomes, because a stop makes the remaining chunks fail, and the run would
  // otherwise pass for a failed or partly successful one.
  if (services.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));

  if (outcomes.results.empty()) {
    events.emit("refine_failed", "All chunks failed", nlohmann::json{{"errors", outcomes.errors}});
    return std::unexpected(fmt::format("All chunks failed: {}", quoted_list(outcomes.errors)));
  }
  if (!outcomes.errors.empty()) {
    events.emit("partial_errors",
                fmt::format("{} chunks failed, continuing with successful chunks", outcomes.errors.size()),
                nlohmann::json{{"error_count", outcomes.errors.size()}});
  }
  // A failed chunk's words stay in the subtitles as they were recognised: a run that goes
  // on must not lose them.
  for (const RefineChunk& chunk : outcomes.failed) {
    // The end index is inclusive, hence the + 1: a chunk from 200 to 399 gives 200 words.
    const std::span<const model::WhisperWord> range =
        words.subspan(chunk.start_idx, chunk.end_idx + 1 - chunk.start_idx);
    logger::warn(log_target, "[Sub:Refine] Chunk {} keeps its {} words unrefined", chunk.chunk_id, range.size());
    // Stored under the chunk's own id, by which the merge puts these lines back in their place
    // among the refined ones.
    outcomes.results.emplace_back(unrefined_lines(range), chunk.chunk_id);
  }
  std::vector<SubtitleSegment> merged = merge_chunk_segments(outcomes);
  events.emit("refine_complete", fmt::format("Refinement completed: {} subtitle segments", merged.size()),
              nlohmann::json{{"segment_count", merged.size()}, {"word_count", words.size()}});
  logger::info(log_target, "[Sub:Refine] Complete: {} segments from {} words", merged.size(), words.size());
  return merged;
}

}  // namespace vexorant::commands::subtitle_refine
