// The unbounded channel that carries a running subtask's phase ids from its reporters to
// the one worker that stores them. Senders may be copied and used from many threads;
// messages arrive in the order they were sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vexorant::commands::subtask_run {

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

  // Never blocks. False when the receiver is gone, and the phase is lost.
  bool send(std::string phase) const;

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

  // Waits for the next phase; nothing once every sender is gone and the queue is empty.
  std::optional<std::string> receive();

 private:
  friend std::pair<PhaseSender, PhaseReceiver> phase_channel();
  explicit PhaseReceiver(std::shared_ptr<detail::PhaseQueue> queue);
  void release();

  std::shared_ptr<detail::PhaseQueue> queue_;
};

std::pair<PhaseSender, PhaseReceiver> phase_channel();

}  // namespace vexorant::commands::subtask_run
