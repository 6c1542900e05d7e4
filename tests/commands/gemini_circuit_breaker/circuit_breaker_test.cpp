// The breaker's counting, opening, expiry and refusals on a clock the tests move.
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace vexorant::commands::gemini_circuit_breaker {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

constexpr std::string_view kTarget = "vexorant_lib::commands::gemini_circuit_breaker";
const std::string kServerError = "API error (503): The model is overloaded. Please try again later.";

class CircuitBreakerTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  std::vector<std::string> log() const { return LogCapture::instance().lines(kTarget); }
  void fail_times(int n, const std::string& text = kServerError) {
    for (int i = 0; i < n; ++i) breaker.record_failure(text);
  }

  runtime::ManualClock clock;
  GeminiCircuitBreaker breaker{clock};
};

TEST_F(CircuitBreakerTest, WhichFailuresCount) {
  struct Case {
    std::string text;
    bool counted;
  };
  const Case cases[] = {
      {"API error (503): overloaded", true},
      {"Connection failed: error sending request for url (https://x)", true},
      {"Stream interrupted: connection closed before message completed", true},
      {"OPERATION TIMED OUT", true},  // whatever the case
      {"unresolved host", true},      // plain substrings, no word boundaries
      {"HTTP 504 gateway", true},
      // The ignored list is tested first.
      {"Failed to call Gemini API: API error (429): rate", false},
      {"Gemini service cooldown is active, skipping Gemini request for about 5s.", false},
      {"API error (400): Bad Request", false},
      {"Connection failed: RESOURCE_EXHAUSTED", false},
      {"invalid api key; network", false},
      // Neither list.
      {"Parse error: Invalid JSON: expected value", false},
      {"", false},
  };
  for (const Case& c : cases) {
    breaker.record_success();
    breaker.record_failure(c.text);
    EXPECT_EQ(breaker.state().failure_count, c.counted ? 1u : 0u) << c.text;
  }
}

TEST_F(CircuitBreakerTest, ThirdCountedFailureOpensForSixHundredSeconds) {
  fail_times(2);
  EXPECT_FALSE(breaker.remaining().first);
  EXPECT_TRUE(log().empty());
  breaker.record_failure("API error (503): third");
  EXPECT_EQ(breaker.remaining(), (std::pair<bool, std::uint64_t>{true, 600}));
  EXPECT_EQ(log(),
            std::vector<std::string>{
                "WARN [Gemini:Breaker] Opened for 600s after 3 recent failures. Last error: API error (503): third"});

  // A refusal while open: logged by the check, silent for the skip message.
  LogCapture::instance().clear();
  clock.advance(100s);
  const std::string refusal = "Gemini service cooldown is active, skipping Gemini request for about 500s.";
  EXPECT_EQ(breaker.check_cooldown("Gemini request"), std::unexpected(refusal));
  EXPECT_EQ(breaker.skip_message("Gemini request"), refusal);
  EXPECT_EQ(log(), std::vector<std::string>{"WARN [Gemini:Breaker] " + refusal});
}

TEST_F(CircuitBreakerTest, RemainingSecondsAreCutAndNeverZero) {
  fail_times(3);
  clock.advance(100ms);  // 599.9 s left
  EXPECT_EQ(breaker.remaining().second, 599u);
  clock.advance(599s + 500ms);  // 0.4 s left
  EXPECT_EQ(breaker.remaining(), (std::pair<bool, std::uint64_t>{true, 1}));
  EXPECT_EQ(breaker.skip_message("refine"), "Gemini service cooldown is active, skipping refine for about 1s.");
}

TEST_F(CircuitBreakerTest, ASuccessResetsTheCountAndClosesAnOpenBreaker) {
  fail_times(2);
  breaker.record_success();
  fail_times(1);
  EXPECT_EQ(breaker.state().failure_count, 1u);
  EXPECT_FALSE(breaker.remaining().first);

  fail_times(2);
  EXPECT_TRUE(breaker.remaining().first);
  breaker.record_success();
  EXPECT_TRUE(breaker.check_cooldown("Gemini request").has_value());
  EXPECT_EQ(breaker.state().failure_count, 0u);
  EXPECT_FALSE(breaker.state().last_error.has_value());
}

TEST_F(CircuitBreakerTest, AnUnrecognisedFailureNeitherCountsNorResets) {
  fail_times(2);
  breaker.record_failure("Parse error: Invalid JSON: EOF while parsing");
  EXPECT_EQ(breaker.state().failure_count, 2u);
  EXPECT_EQ(breaker.state().last_error, kServerError);
}

TEST_F(CircuitBreakerTest, ExpiryIsClearedByTheFirstReaderUnlessAFailureComesFirst) {
  fail_times(3);
  clock.advance(600s);
  // A counted failure before anyone looked: open again at once, one higher.
  breaker.record_failure("timeout");
  EXPECT_EQ(breaker.state().failure_count, 4u);
  EXPECT_EQ(breaker.remaining(), (std::pair<bool, std::uint64_t>{true, 600}));

  // Moving the end: a further failure while open restarts the 600 seconds from itself.
  clock.advance(300s);
  breaker.record_failure("timeout");
  EXPECT_EQ(breaker.remaining().second, 600u);

  clock.advance(601s);
  EXPECT_TRUE(breaker.check_cooldown("Gemini request").has_value());
  EXPECT_EQ(breaker.state().failure_count, 0u);
  EXPECT_FALSE(breaker.state().last_error.has_value());
  breaker.record_failure("timeout");
  EXPECT_EQ(breaker.state().failure_count, 1u);
  EXPECT_FALSE(breaker.remaining().first);
}

TEST_F(CircuitBreakerTest, StoredErrorIsCutToTwoHundredCharacters) {
  const std::string two_hundred = "timeout " + std::string(192, 'x');
  breaker.record_failure(two_hundred);
  EXPECT_EQ(breaker.state().last_error, two_hundred);

  // 201 characters, most of them two bytes long.
  std::string long_text = "timeout ";
  for (int i = 0; i < 193; ++i) long_text += "\xC3\xA9";
  breaker.record_failure(long_text);
  std::string expected = "timeout ";
  for (int i = 0; i < 192; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(breaker.state().last_error, expected + "...");
}

TEST(GlobalCircuitBreaker, FreeFunctionsShareOneBreaker) {
  record_gemini_success();
  for (int i = 0; i < 3; ++i) record_gemini_failure("http 502 bad gateway");
  EXPECT_TRUE(is_gemini_cooldown_active());
  EXPECT_TRUE(gemini_cooldown_skip_message("translate").has_value());
  EXPECT_FALSE(check_gemini_cooldown("Gemini request").has_value());
  EXPECT_TRUE(gemini_cooldown_remaining().first);
  record_gemini_success();
  EXPECT_FALSE(is_gemini_cooldown_active());
  EXPECT_EQ(gemini_cooldown_skip_message("translate"), std::nullopt);
}

}  // namespace
}  // namespace vexorant::commands::gemini_circuit_breaker
