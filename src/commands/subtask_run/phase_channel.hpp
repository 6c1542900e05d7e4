// The unbounded channel that carries a running subtask's progress reports from its
// reporters to the one worker that stores their phases. The page hears a report only
// once the row holds its phase, so the report travels with its phase and the worker tells
// it; a reporter never waits for the database. Senders may be copied and used from many
// threads; messages arrive in the order they were sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace vexorant::commands::subtask_run {

struct PhaseReport {
  // The phase to store before the report is told; none when the stored phase stands.
  std::optional<std::string> phase;
  // Tells the page of the report; nothing to tell when empty.
  std::function<void()> announce;
};

namespace detail {
struct PhaseQueue;
}

class PhaseSender {
 public:
  PhaseSender(const PhaseSender& other);
  PhaseSender& operator=(const PhaseSender& other);
  PhaseSender(PhaseSender&& other) noexcept = default;
  PhaseSender& operator=(PhaseSender&& other) noexcept;
  // The last sender gone closes the channel; the receiver still gets what is queued.
  ~PhaseSender();

  // Never blocks. False when the receiver is gone, and the report is lost.
  bool send(PhaseReport report) const;
  // A phase to store with nothing to tell.
  bool send(std::string phase) const { return send(PhaseReport{std::move(phase), {}}); }

 private:
  friend std::pair<PhaseSender, class PhaseReceiver> phase_channel();
  explicit PhaseSender(std::shared_ptr<detail::PhaseQueue> queue);
  void release();

  std::shared_ptr<detail::PhaseQueue> queue_;
};

class PhaseReceiver {
 public:
  PhaseReceiver(PhaseReceiver&& other) noexcept = default;
  PhaseReceiver& operator=(PhaseReceiver&& other) noexcept;
  PhaseReceiver(const PhaseReceiver&) = delete;
  PhaseReceiver& operator=(const PhaseReceiver&) = delete;
  // Later sends fail.
  ~PhaseReceiver();

  // Waits for the next report; nothing once every sender is gone and the queue is empty.
  std::optional<PhaseReport> receive();
  // Requested once every sender is gone: the run has ended, and what is still queued is
  // the last of it.
  std::stop_token senders_gone() const;

 private:
  friend std::pair<PhaseSender, PhaseReceiver> phase_channel();
  explicit PhaseReceiver(std::shared_ptr<detail::PhaseQueue> queue);
  void release();

  std::shared_ptr<detail::PhaseQueue> queue_;
};

std::pair<PhaseSender, PhaseReceiver> phase_channel();

}  // namespace vexorant::commands::subtask_run
