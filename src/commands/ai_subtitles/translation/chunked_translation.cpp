// Batch-by-batch translation with its checkpoint.
#include "commands/ai_subtitles/translation/chunked_translation.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/subtask_checkpoint.hpp"
#include "commands/ai_subtitles/translation/batch_translation.hpp"
#include "commands/error_handling/recovery_strategy.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Each attempt walks the whole model chain, which itself makes up to three calls per model, so one
// batch can cost up to 3 x 3 = 9 requests to each model.
constexpr std::uint32_t kAttemptsPerBatch = 3;

// A missing subtask row is an error here, because without its group no glossary can be chosen. The
// stored output read below treats the same case as nothing stored.
std::expected<std::string, std::string> read_group_id(const database::Pool& pool, const std::string& subtask_id) {
  return pool.run([&](database::Connection& connection) -> std::expected<std::string, std::string> {
    auto statement = connection.prepare("SELECT group_id FROM ai_subtasks WHERE id = ?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(subtask_id); !bound) return std::unexpected(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row)
      return std::unexpected(std::string("no rows returned by a query that expected to return at least one row"));
    return statement->column<std::string>(0);
  });
}

// The query sets no order, so the terms come in whatever order the database gives.
std::expected<std::vector<GlossaryTermRow>, std::string> read_glossary(const database::Pool& pool,
                                                                       const std::string& group_id) {
  return pool.run([&](database::Connection& connection) -> std::expected<std::vector<GlossaryTermRow>, std::string> {
    auto statement = connection.prepare(
        "SELECT id, term, translation, keep_original, notes FROM ai_glossary_terms WHERE task_group_id = ?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(group_id); !bound) return std::unexpected(std::move(bound.error()));
    return database::collect_rows(*statement, read_glossary_term_row);
  });
}

// The stored output text; none for no row or NULL.
std::expected<std::optional<std::string>, std::string> read_stored_output(const database::Pool& pool,
                                                                          const std::string& subtask_id) {
  return pool.run([&](database::Connection& connection) -> std::expected<std::optional<std::string>, std::string> {
    auto statement = connection.prepare("SELECT output FROM ai_subtasks WHERE id = ?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(subtask_id); !bound) return std::unexpected(std::move(bound.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    return statement->column<std::optional<std::string>>(0);
  });
}

// Whether a stored checkpoint was made for a cue list of this length: the batches it holds
// are those a new one would hold, and each finished batch has one line per cue. A subtitle
// file that grew or shrank since would otherwise lose cues or give them the wrong text.
bool fits_cue_list(const model::TranslationProgress& progress, std::size_t cue_count) {
  // The plan for a new checkpoint of this length serves as the reference, so this check follows
  // any change in how cues are divided into batches.
  const model::TranslationProgress fresh = model::fresh_translation_progress(cue_count);
  // The sizes must be compared first: the loop below indexes the stored entries by the reference's
  // length and would run past the end of a shorter list.
  if (progress.total_batches != fresh.total_batches || progress.batch_results.size() != fresh.batch_results.size()) {
    return false;
  }
  for (std::size_t k = 0; k < fresh.batch_results.size(); ++k) {
    const model::BatchResult& entry = progress.batch_results[k];
    const model::BatchResult& planned = fresh.batch_results[k];
    if (entry.batch_index != planned.batch_index || entry.start_line != planned.start_line ||
        entry.end_line != planned.end_line) {
      return false;
    }
    // `end_line` is exclusive, so an entry from 20 to 40 needs exactly 20 lines. Entries that did
    // not succeed are not held to this, since their lines are replaced when the batch is
    // translated again.
    if (entry.status == model::BatchStatus::success &&
        entry.translated_lines.size() != planned.end_line - planned.start_line) {
      return false;
    }
  }
  return true;
}

// The checkpoint to work on: the stored one when it reads and fits the cues, else a new one.
std::expected<model::TranslationProgress, std::string> load_progress(const TaskManager& manager,
                                                                     const std::string& subtask_id,
                                                                     std::size_t cue_count) {
  auto stored = read_stored_output(manager.pool, subtask_id);
  // A failed read ends the run instead of counting as no checkpoint, so a database error does not
  // cause finished batches to be translated again.
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    if (auto progress = model::deserialize_translation_progress(**stored)) {
      if (fits_cue_list(*progress, cue_count)) {
        // The value is widened before 1 is added, so the sum cannot overflow the 32-bit field's
        // range.
        logger::info(log_target, "[Sub:Translate] Resuming from batch {}",
                     static_cast<std::int64_t>(progress->last_completed_batch) + 1);
        return std::move(*progress);
      }
      logger::warn(log_target,
                   "[Sub:Translate] Stored checkpoint does not fit the {} input cues ({} batches), starting afresh",
                   cue_count, progress->total_batches);
    }
  }
  // Reached when nothing is stored, when the stored text does not read as a checkpoint, and when
  // it does not fit the cues.
  return model::fresh_translation_progress(cue_count);
}

// A successful entry's cues: each stored line with the times of the input cue it stands
// for (the checkpoint fits the input, so there is one line per cue).
void rebuild_batch(const model::BatchResult& entry, const std::vector<model::SubtitleSegment>& cues,
                   std::vector<model::SubtitleSegment>& output) {
  for (std::size_t k = 0; k < entry.translated_lines.size(); ++k) {
    const model::SubtitleSegment& cue = cues[static_cast<std::size_t>(entry.start_line + k)];
    output.push_back({cue.start, cue.end, entry.translated_lines[k]});
  }
}

// Copies the half-open range of the entry: 20 to 40 gives the 20 cues with indexes 20 to 39. The
// range must lie within `cues`, which holds for a checkpoint from `load_progress`.
std::vector<model::SubtitleSegment> batch_cues(const model::BatchResult& entry,
                                               const std::vector<model::SubtitleSegment>& cues) {
  return std::vector<model::SubtitleSegment>(cues.begin() + static_cast<std::ptrdiff_t>(entry.start_line),
                                             cues.begin() + static_cast<std::ptrdiff_t>(entry.end_line));
}

// Up to three attempts; another follows only a retryable error.
std::expected<std::vector<model::SubtitleSegment>, std::string> translate_with_retries(
    const std::vector<model::SubtitleSegment>& batch, std::string_view target_language,
    const std::vector<GlossaryTermRow>& glossary, const std::vector<std::string>& context, std::uint64_t number,
    std::uint64_t total, const ModelCallEnv& env) {
  std::string last_error;
  for (std::uint32_t attempt = 1; attempt <= kAttemptsPerBatch; ++attempt) {
    if (attempt > 1) {
      // Attempt 2 waits 1 s and attempt 3 waits 2 s. The shift is computed from the second attempt
      // on, so its count does not wrap.
      const std::uint32_t wait = 1U << (attempt - 2);
      logger::info(log_target, "[Sub:Translate] Retrying translation batch {}/{} ({}/{}) after {}s", number, total,
                   attempt, kAttemptsPerBatch, wait);
      env.sleeper->sleep_for(std::chrono::seconds(wait), env.stop);
    }
    if (env.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    auto translated = translate_batch_with_models(batch, target_language, glossary, context, env);
    // A finished translation is returned even when a stop has come meanwhile; the caller then
    // tries to store it in the checkpoint.
    if (translated) return translated;
    // Whatever error the chain gave, a requested stop turns it into the cancelled text, which is
    // what the caller compares against to tell a cancel from a failed batch.
    if (env.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    logger::warn(log_target, "[Sub:Translate] Batch {}: attempt {} failed: {}", number, attempt, translated.error());
    // The error is moved out only after the log line has used it, and the retry decision then
    // reads the moved-to copy.
    last_error = std::move(translated.error());
    if (!error_handling::is_retryable_error(last_error)) break;
  }
  return std::unexpected(std::move(last_error));
}

// The checkpoint after a batch. A cancel that comes while another process holds the
// database ends the waiting, and the run as cancelled.
std::expected<void, std::string> save_checkpoint(const TaskManager& manager, const std::string& subtask_id,
                                                 const model::TranslationProgress& progress,
                                                 const std::stop_token& stop) {
  auto saved = save_subtask_output(manager, subtask_id, progress, stop);
  // Only a failed save becomes a cancel. A save that went through counts as done even if a stop
  // was requested during it.
  if (!saved && stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  return saved;
}

}  // namespace

std::vector<std::string> previous_batch_context(const std::vector<model::BatchResult>& batch_results,
                                                std::size_t batch_index) {
  // Walks back from the entry just before `batch_index` to the nearest successful one: for index 3
  // with entry 2 failed, the lines come from entry 1. `position` stays one above the entry it
  // reads, so the unsigned counter ends at 0 without wrapping, and index 0 gives no context. The
  // minimum guards against an index past the end.
  for (std::size_t position = std::min(batch_index, batch_results.size()); position > 0; --position) {
    const model::BatchResult& entry = batch_results[position - 1];
    if (entry.status != model::BatchStatus::success) continue;
    const auto& lines = entry.translated_lines;
    // The comparison keeps the unsigned subtraction from wrapping: a batch with no more lines than
    // the limit gives all of them, a longer one only its last lines.
    const std::size_t first = lines.size() > translation_context_lines ? lines.size() - translation_context_lines : 0;
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  }
  return {};
}

// Walks the checkpoint's entries in order, and each adds its own cue range to the output, so the
// result keeps the order and number of the input cues. Finished entries are rebuilt from the
// checkpoint, the others are translated and saved one by one. A cancel, a failed save or the
// failure of all batches gives an error; a partial failure still succeeds and lists its batches in
// `untranslated`.
std::expected<ChunkedTranslation, std::string> run_chunked_translation(
    const TaskManager& manager, subtask_run::SubtaskReporter& reporter, const std::string& subtask_id,
    const std::vector<model::SubtitleSegment>& cues, std::string_view target_language, const ModelCallEnv& env) {
  // The glossary is read through the environment's database and the subtask through the manager's
  // pool. Failing to get this pool ends the run, unlike a failed glossary query.
  auto glossary_pool = env.keys.database->pool();
  if (!glossary_pool) return std::unexpected(std::move(glossary_pool.error()));
  auto group_id = read_group_id(manager.pool, subtask_id);
  if (!group_id) {
    return std::unexpected(fmt::format("Failed to get group_id for subtask {}: {}", subtask_id, group_id.error()));
  }
  // A glossary that cannot be read leaves the translation without one.
  const std::vector<GlossaryTermRow> glossary =
      read_glossary(*glossary_pool, *group_id).value_or(std::vector<GlossaryTermRow>{});
  auto loaded = load_progress(manager, subtask_id, cues.size());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  model::TranslationProgress progress = std::move(*loaded);

  const std::uint64_t total = progress.total_batches;
  logger::info(log_target, "[Sub:Translate] Starting chunked translation ({} batches)", total);
  ChunkedTranslation result;
  // An alias into the result, so cues appended below are already part of what is returned.
  std::vector<model::SubtitleSegment>& output = result.cues;
  output.reserve(cues.size());

  for (std::size_t position = 0; position < progress.batch_results.size(); ++position) {
    model::BatchResult& entry = progress.batch_results[position];
    // Only successful entries are skipped. A batch stored as failed by an earlier run is therefore
    // tried again on resume.
    if (entry.status == model::BatchStatus::success) {
      rebuild_batch(entry, cues, output);
      continue;
    }
    // Between batches: a cancelled run sends no further batch and stores no checkpoint.
    if (env.stop.stop_requested() || reporter.is_cancel_requested()) {
      return std::unexpected(std::string(utils::cancelled_error));
    }
    const std::uint64_t number = entry.batch_index + 1;
    // Taken from the live checkpoint, so it includes batches finished earlier in this same run as
    // well as restored ones.
    const std::vector<std::string> context =
        previous_batch_context(progress.batch_results, static_cast<std::size_t>(entry.batch_index));
    logger::info(log_target, "[Sub:Translate] Processing translation batch {}/{}", number, total);
    // Translation covers the span from 0.5 up to, but not reaching, 0.8. The fraction uses the
    // zero-based index, so it counts the batches before this one: batch 2 of 4 reports 0.5 + 0.3 *
    // 1 / 4 = 0.575.
    reporter.emit_subtask_progress("translating", fmt::format("Translating subtitles ({}/{})", number, total),
                                   0.5F + 0.3F * static_cast<float>(entry.batch_index) / static_cast<float>(total),
                                   "phases.translating", static_cast<std::uint32_t>(number),
                                   static_cast<std::uint32_t>(total));

    const std::vector<model::SubtitleSegment> batch = batch_cues(entry, cues);
    auto translated = translate_with_retries(batch, target_language, glossary, context, number, total, env);
    // Must come before the entry is marked failed: a cancelled batch keeps its earlier state, and
    // no checkpoint is written for it.
    if (!translated && translated.error() == utils::cancelled_error) return std::unexpected(translated.error());
    if (translated) {
      // The status and the lines have to be set together before the save, because on resume a
      // successful entry without one line per cue makes the whole checkpoint unfit. An error kept
      // from an earlier run is cleared as well.
      entry.status = model::BatchStatus::success;
      entry.translated_lines.clear();
      for (const model::SubtitleSegment& cue : *translated) entry.translated_lines.push_back(cue.text);
      entry.error.reset();
      output.insert(output.end(), translated->begin(), translated->end());
      ++progress.completed_batches;
      // Only successes move this marker, and it is used for the resume log line; which batches
      // still need work is decided by each entry's status.
      progress.last_completed_batch = static_cast<std::int32_t>(entry.batch_index);
      if (auto saved = save_checkpoint(manager, subtask_id, progress, env.stop); !saved) {
        return std::unexpected(std::move(saved.error()));
      }
      continue;
    }
    // A failed batch does not end the run. Its state and error are saved too, and the loop goes on
    // to the next batch.
    entry.status = model::BatchStatus::failed;
    entry.error = translated.error();
    if (auto saved = save_checkpoint(manager, subtask_id, progress, env.stop); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    logger::error(log_target, "[Sub:Translate] Batch {} failed after {} retries: {}", number, kAttemptsPerBatch,
                  translated.error());
    // The cues stay in the output with their source text, so that no cue is lost.
    output.insert(output.end(), batch.begin(), batch.end());
    // Copied after the status and error were set, so the caller sees why the batch was left in its
    // source text.
    result.untranslated.push_back(entry);
  }

  const auto count = [&](model::BatchStatus status) {
    return static_cast<std::uint64_t>(
        std::count_if(progress.batch_results.begin(), progress.batch_results.end(),
                      [&](const model::BatchResult& entry) { return entry.status == status; }));
  };
  // Counted over the whole checkpoint, not just this run, so batches restored from an earlier run
  // count as succeeded.
  const std::uint64_t failed = count(model::BatchStatus::failed);
  const std::uint64_t succeeded = count(model::BatchStatus::success);
  // One successful batch, even a restored one, is enough to avoid this error. The comparison also
  // holds when the total is 0.
  if (failed == total) {
    // The empty list is tested first because `front` needs an element. The two branches yield a
    // temporary optional, whose life the const reference extends to the end of the block.
    const auto& first =
        progress.batch_results.empty() ? std::optional<std::string>{} : progress.batch_results.front().error;
    return std::unexpected(fmt::format("All {} batches failed. First error: {}", total, first.value_or("Unknown")));
  }
  if (failed > 0) {
    logger::warn(log_target, "[Sub:Translate] Translation partially completed: {}/{} batches succeeded", succeeded,
                 total);
  }
  logger::info(log_target, "[Sub:Translate] Chunked translation complete ({}/{} batches succeeded)", succeeded, total);
  return result;
}

}  // namespace vexorant::commands::ai_subtitles
