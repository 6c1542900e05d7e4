// Progress, error and stream reports of a running subtask, and its latched cancel view.
#include "commands/subtask_run/subtask_run_context.hpp"

#include <cmath>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "commands/subtask_run/log_target.hpp"
#include "logger/log.hpp"
#include "shell/app.hpp"
#include "utils/short_id.hpp"

namespace vexorant::commands::subtask_run {

namespace {

// Each progress report is logged, then its finished payload is bound into a closure that either
// goes to the phase worker or runs on the spot when no worker takes it. The phase mutex guards the
// last phase handed over and the order of sends; a second mutex guards the list of noted outputs,
// so neither kind of call waits for the other. Stream chunks bypass both the worker and the log.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// The subtask's own phase seeds the comparison, so a first report that repeats it is handed over
// without a phase to store.
SubtaskRunContext::SubtaskRunContext(shell::AppHandle app, const model::SubTask& subtask,
                                     const runtime::CancelReceiver& run_cancel, std::optional<PhaseSender> phase_sender)
    : app_(std::move(app)),
      subtask_id_(subtask.id),
      short_id_(utils::short_id(subtask.id)),
      group_id_(subtask.group_id),
      cancel_(run_cancel.resubscribe()),
      last_phase_(subtask.phase),
      phase_sender_(std::move(phase_sender)) {}

void SubtaskRunContext::emit_subtask_progress(const std::string& phase, const std::string& message,
                                              std::optional<float> progress, std::optional<std::string> phase_label,
                                              std::optional<std::uint32_t> current_step,
                                              std::optional<std::uint32_t> total_steps) {
  // The percentage is worked out in single precision, as the value travels.
  const std::string suffix = progress ? fmt::format(" ({:.0f}%)", *progress * 100.0f) : std::string();
  logger::debug(log_target, "[Sub:Task {}] {} - {}{}", short_id_, phase, message, suffix);
  // The closure may run later and elsewhere, so it owns the handle and the finished payload and
  // touches neither this context nor the caller's arguments.
  std::function<void()> announce = [app = app_,
                                    payload = subtask_progress_payload(subtask_id_, group_id_, phase, message, progress,
                                                                       phase_label, current_step, total_steps)] {
    shell::emit_app_event(app, subtask_progress_event, payload);
  };
  // Once the report is handed over, the worker decides when to announce it; announcing here as
  // well would tell the page twice.
  if (!hand_over(phase, announce)) announce();
}

bool SubtaskRunContext::hand_over(const std::string& phase, const std::function<void()>& announce) {
  if (!phase_sender_) return false;
  // Held across compare, send and update, so that a new phase reported by two workers at
  // once is handed over once and reports reach the worker in the order they were made.
  std::lock_guard lock(phase_mutex_);
  // An empty last phase differs from any text, so the first report then counts as a change.
  const bool changed = last_phase_ != phase;
  // An unchanged phase is sent too, as an empty phase with its announcement, so that it queues
  // behind earlier reports instead of overtaking them.
  if (phase_sender_->send(PhaseReport{changed ? std::optional(phase) : std::nullopt, announce})) {
    // Updated only after a successful send: a phase that was not taken still counts as changed at
    // the next report.
    last_phase_ = phase;
    return true;
  }
  if (changed) {
    logger::debug(log_target, "[Sub:Task {}] Phase persistence worker unavailable, skipped phase {}", short_id_, phase);
  }
  return false;
}

void SubtaskRunContext::log_subtask_error(std::string_view error) {
  logger::error(log_target, "[Sub:Task {}] Error: {}", short_id_, error);
}

bool SubtaskRunContext::is_cancel_requested() { return cancel_.is_cancelled(); }

void SubtaskRunContext::note_output(const std::filesystem::path& path) {
  std::lock_guard lock(outputs_mutex_);
  outputs_.push_back(path);
}

std::vector<std::filesystem::path> SubtaskRunContext::written_outputs() const {
  // The copy is made under the lock, so the caller can walk it while workers go on noting files.
  std::lock_guard lock(outputs_mutex_);
  return outputs_;
}

void SubtaskRunContext::emit_subtask_stream_chunk(const std::string& chunk_type, const std::string& content,
                                                  const std::optional<nlohmann::json>& metadata) {
  nlohmann::json payload = {{"chunk_type", chunk_type},
                            {"content", content},
                            {"group_id", group_id_},
                            {"metadata", metadata.value_or(nullptr)},
                            {"subtask_id", subtask_id_}};
  shell::emit_app_event(app_, subtask_stream_chunk_event, payload);
}

nlohmann::json subtask_progress_payload(const std::string& subtask_id, const std::string& group_id,
                                        const std::string& phase, const std::string& message,
                                        std::optional<float> progress, const std::optional<std::string>& phase_label,
                                        std::optional<std::uint32_t> current_step,
                                        std::optional<std::uint32_t> total_steps) {
  nlohmann::json progress_value = nullptr;
  // JSON has no notation for NaN or infinity.
  if (progress && std::isfinite(*progress)) {
    progress_value = static_cast<double>(*progress);
  }
  // Absent values are written as null, so the page finds the same eight keys in every payload.
  return {{"current_step", or_null(current_step)},
          {"group_id", group_id},
          {"message", message},
          {"phase", phase},
          {"phase_label", or_null(phase_label)},
          {"progress", progress_value},
          {"subtask_id", subtask_id},
          {"total_steps", or_null(total_steps)}};
}

}  // namespace vexorant::commands::subtask_run
