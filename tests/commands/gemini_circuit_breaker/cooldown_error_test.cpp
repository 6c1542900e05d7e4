#include "commands/gemini_circuit_breaker/cooldown_error.hpp"

#include <gtest/gtest.h>

namespace vexorant::commands::gemini_circuit_breaker {
namespace {

TEST(CooldownError, PrefixAnywhereInExactCase) {
  EXPECT_TRUE(is_gemini_cooldown_error("Gemini service cooldown is active (42s remaining)"));
  EXPECT_TRUE(is_gemini_cooldown_error("refine failed: Gemini service cooldown is active"));
  EXPECT_FALSE(is_gemini_cooldown_error("gemini service cooldown is active"));
  EXPECT_FALSE(is_gemini_cooldown_error(""));
}

TEST(CooldownError, RequestErrorFallsBackToTheFixedText) {
  EXPECT_EQ(gemini_cooldown_request_error(std::nullopt),
            "Gemini service cooldown is active, skipping request for about 1s.");
  EXPECT_EQ(gemini_cooldown_request_error("Gemini service cooldown is active, skipping refine for about 12s."),
            "Gemini service cooldown is active, skipping refine for about 12s.");
}

}  // namespace
}  // namespace vexorant::commands::gemini_circuit_breaker
