// The run context of one running subtask, shared by every worker of the run: it reports
// progress and errors to the page and the log, hands phase changes to the phase worker,
// and tells the workers whether the run was asked to stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/subtask_run/phase_channel.hpp"
#include "model/task_group.hpp"
#include "runtime/cancel_signal.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::subtask_run {

inline constexpr std::string_view subtask_progress_event = "ai-subtask:progress";
inline constexpr std::string_view subtask_stream_chunk_event = "ai-subtask:stream-chunk";

// What the pipelines see of a run.
class SubtaskReporter {
 public:
  virtual ~SubtaskReporter() = default;
  // Logs the report and sends "ai-subtask:progress". A progress that is not finite is
  // sent as null.
  virtual void emit_subtask_progress(const std::string& phase, const std::string& message,
                                     std::optional<float> progress = std::nullopt,
                                     std::optional<std::string> phase_label = std::nullopt,
                                     std::optional<std::uint32_t> current_step = std::nullopt,
                                     std::optional<std::uint32_t> total_steps = std::nullopt) = 0;
  // An error line in the log; nothing is sent or stored.
  virtual void log_subtask_error(std::string_view error) = 0;
  // Never waits. Once a cancel was seen it stays seen, for every worker of the run.
  virtual bool is_cancel_requested() = 0;
  // Requested as soon as a cancel arrives: every outside request and every wait of the
  // run's workers takes it, so that a cancel ends them at once. None by default.
  virtual std::stop_token cancel_token() const { return {}; }
  // A file the run wrote into the user's folders; a run whose end finds its subtask no
  // longer "processing" removes every such file again. Ignored by default.
  virtual void note_output(const std::filesystem::path& path) { (void)path; }
};

class SubtaskRunContext final : public SubtaskReporter {
 public:
  // `run_cancel` is the run's own receiver; the context watches a fresh subscription of
  // it, so a signal sent before this point is left to the run's own check. Without a phase
  // sender no phase is handed over.
  SubtaskRunContext(shell::AppHandle app, const model::SubTask& subtask, const runtime::CancelReceiver& run_cancel,
                    std::optional<PhaseSender> phase_sender);

  // With a phase worker the report goes to it, and the page hears it only once the worker
  // has stored a changed phase (a phase it cannot store is never told); without one, or
  // once it is gone, the report is sent at once.
  void emit_subtask_progress(const std::string& phase, const std::string& message,
                             std::optional<float> progress = std::nullopt,
                             std::optional<std::string> phase_label = std::nullopt,
                             std::optional<std::uint32_t> current_step = std::nullopt,
                             std::optional<std::uint32_t> total_steps = std::nullopt) override;
  void log_subtask_error(std::string_view error) override;
  bool is_cancel_requested() override;
  std::stop_token cancel_token() const override { return cancel_.token(); }
  void note_output(const std::filesystem::path& path) override;
  // The files noted so far, in the order they were written.
  std::vector<std::filesystem::path> written_outputs() const;

  // Sends "ai-subtask:stream-chunk"; metadata null when none is given. Nothing is logged.
  void emit_subtask_stream_chunk(const std::string& chunk_type, const std::string& content,
                                 const std::optional<nlohmann::json>& metadata = std::nullopt);

  const std::string& subtask_id() const { return subtask_id_; }
  const std::string& short_id() const { return short_id_; }
  const std::string& group_id() const { return group_id_; }

 private:
  // False when there is no worker to take the report.
  bool hand_over(const std::string& phase, const std::function<void()>& announce);

  shell::AppHandle app_;
  std::string subtask_id_;
  std::string short_id_;
  std::string group_id_;
  runtime::CancelLatch cancel_;
  std::mutex phase_mutex_;
  std::optional<std::string> last_phase_;
  std::optional<PhaseSender> phase_sender_;
  mutable std::mutex outputs_mutex_;
  std::vector<std::filesystem::path> outputs_;
};

// The "ai-subtask:progress" payload; members sorted by name.
nlohmann::json subtask_progress_payload(const std::string& subtask_id, const std::string& group_id,
                                        const std::string& phase, const std::string& message,
                                        std::optional<float> progress, const std::optional<std::string>& phase_label,
                                        std::optional<std::uint32_t> current_step,
                                        std::optional<std::uint32_t> total_steps);

}  // namespace vexorant::commands::subtask_run
