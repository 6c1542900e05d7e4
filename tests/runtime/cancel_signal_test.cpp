// The one-slot broadcast cancel signal and the latch that its workers share.
#include "runtime/cancel_signal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "runtime/clock.hpp"
#include "support/case_names.hpp"
#include "support/eventually.hpp"

namespace vexorant::runtime {
namespace {

using namespace std::chrono_literals;

// A script over one channel: 's' sends, 'd' drops the sender, 'r' makes a second
// receiver, 'T'/'F' check the first receiver, 't'/'f' check the second one.
struct SignalCase {
  std::string name;
  std::string script;
  TEST_CASE_PRINTS_NAME(SignalCase, script)
};

class CancelSignalSequence : public ::testing::TestWithParam<SignalCase> {};

// Runs the script one character at a time against a single channel. Upper and lower case pick the
// receiver, and the letter itself is the expected result, so 'T' passes only if the first
// receiver's check returns true.
TEST_P(CancelSignalSequence, ChecksObserveWhatTheScriptExpects) {
  auto [sender, first] = cancel_channel();
  // Held in an optional so that 'd' can destroy the sender in the middle of a script. A script
  // must not send after 'd', since the optional is empty by then.
  std::optional<CancelSender> live(std::move(sender));
  // Empty until 'r' fills it, so 't' and 'f' are valid only after an 'r' in the script.
  std::optional<CancelReceiver> second;
  int step = 0;
  for (char op : GetParam().script) {
    SCOPED_TRACE(::testing::Message() << "step " << step++ << " '" << op << "'");
    switch (op) {
      case 's':
        live->send();
        break;
      case 'd':
        live.reset();
        break;
      case 'r':
        second = first.resubscribe();
        break;
      case 'T':
      case 'F':
        EXPECT_EQ(first.check(), op == 'T');
        break;
      case 't':
      case 'f':
        EXPECT_EQ(second->check(), op == 't');
        break;
      default:
        FAIL() << "bad script";
    }
  }
}

// With one slot, a second unread signal overwrites the first. In "ssTTF" the first check is true
// for the overrun, the second for the signal still held, and the third finds nothing; a third send
// in "sssTTF" adds no further true. In "srfsTTFtf" the second receiver starts after the first
// signal, so it has one signal to read where the first receiver has two.
INSTANTIATE_TEST_SUITE_P(Sequences, CancelSignalSequence,
                         ::testing::Values(SignalCase{"NothingSent", "FF"},
                                           SignalCase{"OneSignalIsConsumedByOneCheck", "sTF"},
                                           SignalCase{"TwoUnreadSignalsLagThenNewest", "ssTTF"},
                                           SignalCase{"ThreeUnreadSignalsStillTwoTrues", "sssTTF"},
                                           SignalCase{"SignalsAfterConsumingAreSeenAgain", "sTFsTF"},
                                           SignalCase{"SignalBeforeCloseIsStillObserved", "sdTFF"},
                                           SignalCase{"ClosedWithoutSignalIsFalse", "dFF"},
                                           SignalCase{"LaterReceiverSeesOnlyLaterSignals", "srfsTTFtf"},
                                           SignalCase{"ReceiversConsumeIndependently", "rsTtFf"}),
                         test_support::CaseName{});

TEST(CancelSignalTest, SendReportsWhetherAnyReceiverIsLeft) {
  auto [sender, receiver] = cancel_channel();
  EXPECT_TRUE(sender.send());
  { CancelReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send());
  // A signal sent to nobody is not kept for a receiver made afterwards.
  CancelReceiver later = sender.subscribe();
  EXPECT_FALSE(later.check());
}

TEST(CancelSignalTest, DefaultReceiverNeverFires) {
  CancelReceiver none;
  EXPECT_FALSE(none.check());
  // Resubscribing a receiver that has no channel must work too, and gives one that stays just as
  // silent.
  EXPECT_FALSE(none.resubscribe().check());
}

TEST(CancelLatchTest, StaysCancelledAndIsSharedByCopies) {
  auto [sender, receiver] = cancel_channel();
  CancelLatch latch(std::move(receiver));
  // Copied before the signal is sent, so a true result here shows that the two latches share state
  // rather than a value copied at construction.
  const CancelLatch worker = latch;
  EXPECT_FALSE(latch.is_cancelled());
  sender.send();
  // A bare receiver would return true once and then false. Repeating the checks shows that the
  // latch remembers, and that one copy's check does not use up the signal for the other.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(latch.is_cancelled());
    EXPECT_TRUE(worker.is_cancelled());
  }
  sender = cancel_channel().first;  // the original channel closes; the latch keeps its state
  EXPECT_TRUE(worker.is_cancelled());
}

TEST(CancelLatchTest, SignalWaitingOnTheReceiverLatchesAtOnce) {
  auto [sender, receiver] = cancel_channel();
  sender.send();
  // The signal is already unread when the latch takes the receiver over, so it must not be lost in
  // the move.
  CancelLatch latch(std::move(receiver));
  EXPECT_TRUE(latch.is_cancelled());
}

TEST(CancelLatchTest, ClosingWithoutSignalDoesNotCancel) {
  auto [sender, receiver] = cancel_channel();
  CancelLatch latch(std::move(receiver));
  { CancelSender gone = std::move(sender); }
  EXPECT_FALSE(latch.is_cancelled());
  // The closed channel can deliver nothing more, so this cancellation comes from the latch itself.
  latch.cancel();
  EXPECT_TRUE(latch.is_cancelled());
}

TEST(CancelLatchTest, SignalInterruptsASleepOnTheLatchToken) {
  auto [sender, receiver] = cancel_channel();
  CancelLatch latch(std::move(receiver));
  // Declared after the sender it captures by reference, so it is joined before that sender is
  // destroyed.
  std::jthread canceller([&sender] {
    std::this_thread::sleep_for(20ms);
    sender.send();
  });
  const auto start = std::chrono::steady_clock::now();
  // A sleep longer than the ceiling: one that did not hear the signal ends past it.
  EXPECT_FALSE(sleep_for(test_support::kLoadedCeiling + 30s, latch.token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::kLoadedCeiling);
}

}  // namespace
}  // namespace vexorant::runtime
