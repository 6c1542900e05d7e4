// The one-slot broadcast cancel signal that tells a running subtask to stop, and the
// latching view that its workers share.
//
// A channel carries empty signals from one sender to any number of receivers and keeps
// only the newest signal. A receiver's `check()` consumes what it observes:
//   - a signal is waiting: true, and it is consumed;
//   - the receiver fell behind by more than one signal: true, and the next check sees
//     the newest signal (true again);
//   - nothing is waiting: false, whether or not the sender is still alive.
// A signal sent before the sender was dropped is still observed by the next check.
// A receiver made later (`resubscribe`) observes only signals sent after it was made.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <utility>

namespace vexorant::runtime {

namespace detail {
struct CancelChannel;
}

class CancelReceiver;

class CancelSender {
 public:
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  // Dropping the sender closes the channel for every receiver.
  ~CancelSender();

  // Sends one signal without ever blocking; a full slot is overwritten.
  // Returns false when no receiver is left, in which case the signal is lost.
  bool send();

  // A new receiver that observes only signals sent from now on.
  CancelReceiver subscribe() const;

 private:
  friend std::pair<CancelSender, CancelReceiver> cancel_channel();
  explicit CancelSender(std::shared_ptr<detail::CancelChannel> channel);
  void close();

  std::shared_ptr<detail::CancelChannel> channel_;
};

class CancelReceiver {
 public:
  // A receiver of no channel: every check answers false.
  CancelReceiver() = default;
  CancelReceiver(CancelReceiver&& other) noexcept;
  CancelReceiver& operator=(CancelReceiver&& other) noexcept;
  CancelReceiver(const CancelReceiver&) = delete;
  CancelReceiver& operator=(const CancelReceiver&) = delete;
  ~CancelReceiver();

  // Non-blocking; consumes the signal it reports (see the file comment).
  bool check();

  // Another receiver on the same channel that observes only signals sent after this call.
  CancelReceiver resubscribe() const;

 private:
  friend class CancelSender;
  friend class CancelLatch;
  friend std::pair<CancelSender, CancelReceiver> cancel_channel();
  CancelReceiver(std::shared_ptr<detail::CancelChannel> channel, std::uint64_t position);
  // A receiver that observes only signals sent from now on.
  static CancelReceiver at_tail(const std::shared_ptr<detail::CancelChannel>& channel);

  std::shared_ptr<detail::CancelChannel> channel_;
  std::uint64_t position_ = 0;  // number of signals this receiver has accounted for
};

// A channel of capacity one; the receiver observes every signal sent after this call.
std::pair<CancelSender, CancelReceiver> cancel_channel();

// A cancel state that stays true once it has seen a signal. Copies share one state, so
// every worker of a run that shares the latch sees the cancel, however many of them look.
// Its stop token is requested as soon as a signal arrives, which interrupts waits
// (sleeps, semaphore acquires, child processes) without polling.
class CancelLatch {
 public:
  // A latch of no channel; only `cancel()` sets it.
  CancelLatch();
  // Takes over the receiver; a signal already waiting on it latches at once.
  explicit CancelLatch(CancelReceiver receiver);

  // True once a signal was seen, or `cancel()` was called; never false again.
  bool is_cancelled() const;
  std::stop_token token() const;
  // Latches without a signal.
  void cancel() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexorant::runtime
