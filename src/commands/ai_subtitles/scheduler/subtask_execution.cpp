// Every end but a cancel seen before the start writes its rows, tells the page and then
// wakes the scheduler, so that the pass it starts sees the run's final rows.
#include "commands/ai_subtitles/scheduler/subtask_execution.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/ai_subtitles/scheduler/scheduler_wakeup.hpp"
#include "commands/ai_subtitles/scheduler/subtask_dispatch.hpp"
#include "commands/ai_subtitles/scheduler/subtask_outcomes.hpp"
#include "commands/ai_subtitles/scheduler/subtask_type_names.hpp"
#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/phase_persistence.hpp"
#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/stored_write.hpp"
#include "commands/ai_subtitles/store/subtask_error.hpp"
#include "commands/ai_subtitles/store/subtask_queries.hpp"
#include "commands/ai_subtitles/store/task_events.hpp"
#include "commands/ai_subtitles/store/task_manager.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "database/busy_error.hpp"
#include "database/database_state.hpp"
#include "json/io.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/short_id.hpp"
#include "utils/text_replace.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

bool is_cancellation_text(const std::string& error) {
  return error == utils::cancelled_error || error == utils::burn_cancelled_error;
}

// Whether the subtask's stored row says it was cancelled meanwhile; anything unreadable
// counts as not.
bool row_reads_cancelled(const shell::AppHandle& app, const std::string& subtask_id) {
  auto manager = get_task_manager(app);
  if (!manager) return false;
  auto row = read_subtask_row_by_id(manager->pool, subtask_id);
  if (!row || !*row) return false;
  auto subtask = sub_task_from_row(std::move(**row));
  return subtask && subtask->status == model::SubTaskStatus::cancelled;
}

// How long a run stopped by its group's cancel or delete waits for that command's write,
// which follows its signal at once, before it reads the row as it stands.
constexpr std::chrono::milliseconds kStopWriteWait{5'000};
constexpr std::chrono::milliseconds kStopWritePoll{10};

// Whether a run stopped by a cancel signal, which ended with an error of its own (a stage
// cut short reports it so), ends as cancelled. The program's own end stops it with no one
// else to write its row. A command that stopped it writes or removes the row right after
// its signal: a row that is gone was deleted, and the run fails as the failure of a
// deleted subtask does, its writes matching no row and its failure told to the page;
// any other row is the command's, which the run does not write over.
bool stopped_run_ends_as_cancelled(const shell::AppHandle& app, const std::string& subtask_id) {
  if (scheduler_stopping()) return true;
  auto manager = get_task_manager(app);
  if (!manager) return true;
  const auto deadline = std::chrono::steady_clock::now() + kStopWriteWait;
  for (;;) {
    auto status = read_subtask_status(manager->pool, subtask_id);
    if (!status) return true;
    if (!*status) return false;
    if (**status != "processing" || std::chrono::steady_clock::now() >= deadline) return **status != "processing";
    std::this_thread::sleep_for(kStopWritePoll);
  }
}

// The files a run wrote, removed again because its subtask was no longer its own to
// finish. Failures are ignored: nothing else can be done about them here.
void remove_outputs(const std::vector<std::filesystem::path>& outputs) {
  for (const std::filesystem::path& path : outputs) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

// What became of a run's completion write.
struct Completion {
  enum class Kind {
    stored,
    // A cancel, a retry or a delete came while the run worked, and keeps its write.
    not_ours,
    // Another process held the database until the end of the program gave the write up;
    // the row is left to the next start-up's recovery.
    given_up,
    // The database refused the write for another reason (a full disk, a damaged file):
    // the run ends failed, with `error`.
    refused,
  };
  Kind kind;
  std::string error;
};

// Writes "completed" only over a row that still says "processing": a run that is no longer
// its subtask's owner has its files removed and sends no completion event. Each write is
// stored before the event that reports it, and the dependants and the group are settled
// before "ai-subtask:completed".
Completion complete_subtask(const shell::AppHandle& app, const model::SubTask& subtask, const std::string& primary,
                            const std::vector<std::filesystem::path>& outputs) {
  auto manager = get_task_manager(app);
  if (!manager) return {Completion::Kind::stored, {}};
  const std::string short_id(utils::short_id(subtask.id));
  std::string video;
  std::string subtitle;
  if (subtask.task_type == model::SubTaskType::burn_in) {
    if (auto inputs = burn_input_paths(app, subtask)) std::tie(video, subtitle) = std::move(*inputs);
  }
  const model::SubTaskOutput output = completed_output(subtask, primary, video, subtitle);
  const std::int64_t now = manager->now();
  const std::string output_text = json::write_text(output);
  auto changed = write_until_stored(short_id, "the completion", [&] {
    return manager->pool.run([&](database::Connection& c) {
      return c.execute(
          "UPDATE ai_subtasks SET status = 'completed', output = ?, completed_at = ? "
          "WHERE id = ? AND status = 'processing'",
          output_text, now, subtask.id);
    });
  });
  if (!changed) {
    if (database::is_busy_error(changed.error())) return {Completion::Kind::given_up, {}};
    return {Completion::Kind::refused, "Failed to complete subtask: " + changed.error()};
  }
  if (*changed == 0) {
    remove_outputs(outputs);
    return {Completion::Kind::not_ours, {}};
  }
  emit_row_event(*manager, subtask_completed_row_event, subtask_completed_payload(subtask.id, output));
  auto reenabled = write_until_stored(short_id, "the re-enabled dependants", [&] {
    return manager->pool.run([&](database::Connection& c) {
      return c.execute("UPDATE ai_subtasks SET status = 'pending' WHERE depends_on = ? AND status = 'skipped'",
                       subtask.id);
    });
  });
  if (!reenabled) {
    logger::warn(log_target, "[Sub:Task {}] Failed to re-enable skipped dependants: {}", short_id, reenabled.error());
    if (database::is_busy_error(reenabled.error())) return {Completion::Kind::given_up, {}};
  }
  auto refreshed =
      run_until_stored(short_id, "the group status", [&] { return refresh_group_status(*manager, subtask.group_id); });
  if (!refreshed) {
    logger::warn(log_target, "[Sub:Task {}] Failed to refresh task group status after completion: {}", short_id,
                 refreshed.error().message);
    if (database::is_busy_error(refreshed.error().message)) return {Completion::Kind::given_up, {}};
  }
  // The row reads "completed" whatever became of the two writes after it.
  manager->emit(std::string(subtask_completed_event),
                nlohmann::json{{"group_id", subtask.group_id}, {"subtask_id", subtask.id}});
  return {Completion::Kind::stored, {}};
}

// How long a claimed run waits for an earlier run of the same subtask (cancelled and
// then retried, say) to leave the registry before it gives its claim back.
constexpr std::chrono::milliseconds kEarlierRunWait{30'000};
constexpr std::chrono::milliseconds kEarlierRunPoll{50};

// The run's own entry. An earlier run of the subtask that has not ended yet keeps its
// entry (a cancel must still reach it), and this run waits for it to leave: two runs of
// one subtask never work at once.
std::optional<subtask_run::RegisteredRun> register_run(subtask_run::CancellationRegistry& registry,
                                                       const model::SubTask& subtask) {
  const auto deadline = std::chrono::steady_clock::now() + kEarlierRunWait;
  for (;;) {
    if (auto run = registry.register_run(subtask.id, subtask.group_id)) return run;
    if (scheduler_stopping() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kEarlierRunPoll);
  }
}

// Gives a claim back: the row returns to "pending" (only while it still reads
// "processing") for a later pass to claim.
void release_claim(const shell::AppHandle& app, const model::SubTask& subtask) {
  auto manager = get_task_manager(app);
  if (!manager) return;
  (void)manager->pool.run([&](database::Connection& c) {
    return c.execute("UPDATE ai_subtasks SET status = 'pending' WHERE id = ? AND status = 'processing'", subtask.id);
  });
  (void)refresh_group_status(*manager, subtask.group_id);
}

}  // namespace

std::string run_duration_text(std::chrono::duration<double> elapsed) {
  const double seconds = elapsed.count();
  if (seconds < 60.0) return fmt::format("{:.1f}s", seconds);
  return fmt::format("{:.1f}min", seconds / 60.0);
}

nlohmann::json subtask_started_payload(const model::SubTask& subtask) {
  nlohmann::json options = nullptr;
  if (subtask.options) {
    if (const auto* refine = std::get_if<model::TranscribeWithRefineOptions>(&*subtask.options)) {
      options = {{"enable_speakers", refine->enable_speakers},
                 {"glossary_mode", refine->glossary_mode},
                 {"refinement_mode", refine->refinement_mode}};
    }
  }
  return {{"group_id", subtask.group_id},
          {"subtask_id", subtask.id},
          {"task_type", subtask_type_event_name(subtask.task_type)},
          {"transcribe_with_refine_options", options}};
}

model::SubTaskOutput completed_output(const model::SubTask& subtask, const std::string& primary_path,
                                      const std::string& video_path, const std::string& subtitle_path) {
  if (subtask.task_type == model::SubTaskType::burn_in) {
    return model::SubtitleBurnOutput{primary_path, video_path, subtitle_path, std::nullopt};
  }
  return model::TranscriptionOutput{utils::replace_all(primary_path, ".srt", ".verbose.json"), primary_path,
                                    std::nullopt, std::nullopt};
}

void mark_cooldown_skipped(const shell::AppHandle& app, const model::SubTask& subtask, const std::string& cooldown,
                           const model::SubTaskError& error) {
  const std::string short_id(utils::short_id(subtask.id));
  bool through_manager = false;
  bool by_fallback = false;
  if (auto manager = get_task_manager(app); !manager) {
    logger::error(log_target, "[Sub:Task {}] Failed to initialize manager while marking skip: {}", short_id,
                  manager.error().message);
  } else {
    // Waited out while another process holds the database, like every end's write: the
    // fallback below would meet the same hold.
    if (auto skipped =
            run_until_stored(short_id, "the skipped status", [&] { return skip_subtask(*manager, subtask.id, error); });
        skipped) {
      through_manager = true;
    } else {
      logger::error(log_target, "[Sub:Task {}] Failed to persist skipped status via manager: {}", short_id,
                    skipped.error().message);
    }
    if (auto refreshed = refresh_group_status(*manager, subtask.group_id); !refreshed) {
      logger::warn(log_target, "[Sub:Task {}] Failed to refresh task group status after skip: {}", short_id,
                   refreshed.error().message);
    }
  }
  if (!through_manager) {
    if (auto pool = database::get_db_pool(); !pool) {
      logger::error(log_target, "[Sub:Task {}] Failed to get DB for fallback skipped-state persistence: {}", short_id,
                    pool.error());
    } else {
      const std::int64_t now = runtime::unix_now();
      const std::string text = json::write_text(error);
      auto written = pool->run([&](database::Connection& c) {
        return c.execute(
            "UPDATE ai_subtasks SET status = 'skipped', error = ?, completed_at = ?, phase = NULL WHERE id = ?", text,
            now, subtask.id);
      });
      if (written) {
        by_fallback = true;
      } else {
        logger::error(log_target, "[Sub:Task {}] Fallback skipped-state persistence failed: {}", short_id,
                      written.error());
      }
    }
  }
  if (by_fallback) {
    if (auto manager = get_task_manager(app)) (void)refresh_group_status(*manager, subtask.group_id);
  }
  const nlohmann::json payload = {
      {"error", cooldown},
      {"group_id", subtask.group_id},
      {"subtask_id", subtask.id},
      {"user_message", error.user_message ? nlohmann::json(*error.user_message) : nlohmann::json(nullptr)}};
  if (!app || !app->emit(std::string(subtask_skipped_event), payload)) {
    logger::warn(log_target, "[Sub:Task {}] Failed to emit ai-subtask:skipped event: {}", short_id,
                 "the event was not accepted");
  }
}

void execute_subtask(const shell::AppHandle& app, const model::SubTask& subtask) {
  const auto started = runtime::system_clock().steady_now();
  const std::string short_id(utils::short_id(subtask.id));
  subtask_run::CancellationRegistry& registry = subtask_run::CancellationRegistry::global();
  // The run's entry leaves the registry when `registered` goes: at the latest when this
  // returns, and before the end is written where a retry's run may follow at once.
  std::optional<subtask_run::RegisteredRun> registered = register_run(registry, subtask);
  if (!registered) {
    if (!scheduler_stopping()) {
      logger::error(log_target, "[Sub:Task {}] An earlier run of this subtask has not ended; claim released", short_id);
    }
    release_claim(app, subtask);
    return;
  }
  runtime::CancelReceiver run_cancel = registered->take_cancel();
  // Claimed as the process began to end, after the cancel went out to every run.
  if (scheduler_stopping()) {
    registered.reset();
    release_claim(app, subtask);
    return;
  }

  std::optional<subtask_run::PhaseSender> phase_sender;
  // Ready once the phase worker has stored and told, or given up, every report of the run.
  std::future<void> reports_handled;
  if (auto pool = database::get_db_pool(); !pool) {
    logger::warn(log_target,
                 "[Sub:Task {}] Failed to get database for phase persistence, continuing without persisted phase: {}",
                 short_id, pool.error());
  } else {
    auto [sender, receiver] = subtask_run::phase_channel();
    phase_sender.emplace(std::move(sender));
    std::promise<void> handled;
    reports_handled = handled.get_future();
    auto taken = spawn_scheduler_work([id = subtask.id, short_id, receiver = std::move(receiver), pool = *pool,
                                       handled = std::move(handled)]() mutable {
      run_phase_persistence_worker(id, short_id, std::move(receiver), pool);
      handled.set_value();
    });
    if (!taken) {
      // Without a thread for its reports the run would not start its own threads either:
      // it fails now, before anything of it began.
      logger::error(log_target, "[Sub:Task {}] ✗ The run could not be started | Error: {}", short_id, taken.error());
      registered.reset();
      fail_subtask(app, subtask, taken.error());
      emit_scheduler_check(app, {{"completed_subtask_id", subtask.id}});
      return;
    }
  }
  // The context lives only as long as this run, so the phase worker ends with it.
  std::optional<subtask_run::SubtaskRunContext> context;
  context.emplace(app, subtask, run_cancel, std::move(phase_sender));
  const nlohmann::json wake_up = {{"completed_subtask_id", subtask.id}};
  // Every end lets go in this order before it writes: the context (the page hears the
  // run's last progress before its end, never after it), then the registry entry.
  const auto let_go = [&] {
    context.reset();
    if (reports_handled.valid()) reports_handled.wait();
    registered.reset();
  };

  if (subtask_run::is_cancel_requested(run_cancel)) {
    logger::info(log_target, "[Sub:Task {}] Skipped - cancelled before start", short_id);
    let_go();
    // The process ending is no user's cancel: the run never began, so its claim goes back.
    if (scheduler_stopping()) release_claim(app, subtask);
    return;
  }

  const std::string_view type = subtask_type_log_name(subtask.task_type);
  if (const auto label = gemini_cooldown_label(subtask.task_type);
      label && gemini_circuit_breaker::is_gemini_cooldown_active()) {
    const std::string cooldown = gemini_circuit_breaker::gemini_cooldown_request_error(
        gemini_circuit_breaker::gemini_cooldown_skip_message(*label));
    logger::warn(log_target, "[Sub:Task {}] Skipped {} because Gemini cooldown is active", short_id, type);
    let_go();
    mark_cooldown_skipped(app, subtask, cooldown, subtask_error_from_message(cooldown));
    emit_scheduler_check(app, wake_up);
    return;
  }

  if (app) (void)app->emit(std::string(subtask_started_event), subtask_started_payload(subtask));
  DispatchOutcome outcome = dispatch_subtask(app, subtask, *context);

  const std::string duration = run_duration_text(runtime::system_clock().steady_now() - started);
  const std::vector<std::filesystem::path> outputs = context->written_outputs();
  const bool stopped = context->is_cancel_requested();
  let_go();
  if (const auto* early = std::get_if<EarlyFailure>(&outcome)) {
    // Found before the work began: no duration line.
    fail_subtask(app, subtask, early->error);
  } else if (const auto* primary = std::get_if<std::filesystem::path>(&outcome)) {
    const std::string path_text = json::utf8::repaired(primary->native());
    const Completion completion = complete_subtask(app, subtask, path_text, outputs);
    if (completion.kind == Completion::Kind::not_ours) {
      logger::info(log_target, "[Sub:Task {}] {} cancelled after {}", short_id, type, duration);
    } else if (completion.kind == Completion::Kind::refused) {
      logger::error(log_target, "[Sub:Task {}] ✗ {} failed after {} | Error: {}", short_id, type, duration,
                    completion.error);
      fail_subtask(app, subtask, completion.error);
    } else {
      logger::info(log_target, "[Sub:Task {}] ✓ {} completed in {}", short_id, type, duration);
    }
  } else {
    const std::string& error = std::get<std::string>(outcome);
    const bool cancelled = is_cancellation_text(error) || (stopped ? stopped_run_ends_as_cancelled(app, subtask.id)
                                                                   : row_reads_cancelled(app, subtask.id));
    if (cancelled) {
      logger::info(log_target, "[Sub:Task {}] {} cancelled after {}", short_id, type, duration);
      remove_outputs(outputs);
      // A user's cancel has written its rows already; the end of the process has not.
      if (scheduler_stopping()) interrupt_subtask(app, subtask);
    } else {
      logger::error(log_target, "[Sub:Task {}] ✗ {} failed after {} | Error: {}", short_id, type, duration, error);
      fail_subtask(app, subtask, error);
    }
  }
  emit_scheduler_check(app, wake_up);
}

void run_claimed_subtask(const shell::AppHandle& app, const model::SubTask& subtask) { execute_subtask(app, subtask); }

}  // namespace vexorant::commands::ai_subtitles
