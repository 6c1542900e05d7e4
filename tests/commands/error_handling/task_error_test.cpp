#include "commands/error_handling/task_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexorant::commands::error_handling {
namespace {

struct Expected {
  std::string code;
  std::string user_message;
  std::vector<std::string> user_actions;
  bool recoverable;
  std::optional<std::uint32_t> retry_attempts;
};

const std::vector<std::string> kAutoRetry{"System will retry automatically"};
const std::vector<std::string> kFallback{"Continue with fallback strategy"};

TEST(ClassifyTaskError, RulesInOrder) {
  struct Case {
    std::string text;
    Expected expected;
  };
  const Case cases[] = {
      // Media-tool codes, exact case, the first rule winning when several are present.
      {"ffmpeg failed: FFMPEG_AUDIO_ENCODER_UNAVAILABLE then FFMPEG_RUNTIME_DEPENDENCY_MISSING",
       {"FFMPEG_RUNTIME_DEPENDENCY_MISSING",
        "Bundled ffmpeg could not start because a runtime dependency is missing.",
        {"Update Vexorant"},
        false,
        std::nullopt}},
      {"MEDIA_AUDIO_STREAM_MISSING: no audio",
       {"MEDIA_AUDIO_STREAM_MISSING",
        "The selected media file has no audio stream to transcribe.",
        {"Choose a media file that contains audio"},
        false,
        std::nullopt}},
      {"FFMPEG_AUDIO_ENCODER_UNAVAILABLE: aac",
       {"FFMPEG_AUDIO_ENCODER_UNAVAILABLE",
        "Bundled ffmpeg is missing a required audio encoder.",
        {"Update Vexorant"},
        false,
        std::nullopt}},
      // Written in lower case the codes are not recognised; nothing else matches.
      {"ffmpeg_runtime_dependency_missing",
       {"UNKNOWN_ERROR", "Processing failed: ffmpeg_runtime_dependency_missing", {"Retry task"}, false, std::nullopt}},
      // Burn-in.
      {"SUBTITLE_BURN_UNSUPPORTED_FFMPEG: ffmpeg subtitle filters are unavailable",
       {"SUBTITLE_BURN_UNSUPPORTED_FFMPEG",
        "Current ffmpeg build does not support subtitle burn-in. Please update ffmpeg components.",
        {"Update ffmpeg components"},
        false,
        std::nullopt}},
      {"SUBTITLE_BURN_FONT_UNAVAILABLE: selected subtitle font is unavailable",
       {"SUBTITLE_BURN_FONT_UNAVAILABLE",
        "Selected system font is unavailable. Install the font or choose another font.",
        {"Choose another system font"},
        false,
        std::nullopt}},
      {"Subtitle burn-in failed: output duration is too short",
       {"SUBTITLE_BURN_FAILED",
        "Subtitle burn failed. Check the video, subtitle file, and output location.",
        {"Check the input video and subtitle file", "Check the output folder"},
        true,
        std::nullopt}},
      // Gemini service states.
      {"Gemini service cooldown is active, retry in 120 seconds",
       {"GEMINI_UNAVAILABLE",
        "Gemini is temporarily unavailable. Please try again in a few minutes.",
        {"Try again in a few minutes"},
        true,
        std::nullopt}},
      {"gemini: HTTP 503 Service Unavailable",
       {"GEMINI_UNAVAILABLE",
        "Gemini is temporarily unavailable. Please try again in a few minutes.",
        {"Try again in a few minutes"},
        true,
        std::nullopt}},
      {"Gemini request failed: USER LOCATION IS NOT SUPPORTED FOR THE API USE",
       {"GEMINI_REGION_UNSUPPORTED",
        "Your current network region is not supported by Gemini. Please switch networks and try again.",
        {"Switch network and retry"},
        true,
        std::nullopt}},
      // The region sentence in a text that names no Gemini is no region refusal, and no
      // rule of the provider decision matches it.
      {"User location is not supported for the API use",
       {"UNKNOWN_ERROR",
        "Processing failed: User location is not supported for the API use",
        {"Retry task"},
        false,
        std::nullopt}},
      // Retry decisions: code and sentence chosen independently.
      {"HTTP 503 Service Unavailable",
       {"GEMINI_UNAVAILABLE", "Gemini is temporarily unavailable, retrying...", kAutoRetry, true, 4}},
      {"groq: http 503", {"RETRYABLE", "Gemini is temporarily unavailable, retrying...", kAutoRetry, true, 4}},
      {"Operation timed out", {"TIMEOUT", "Request timed out, retrying...", kAutoRetry, true, 3}},
      {"error sending request for url (https://api.groq.com/openai/v1/audio/transcriptions)",
       {"NETWORK_ERROR", "Temporary issue detected, retrying...", kAutoRetry, true, 3}},
      {"connection refused", {"NETWORK_ERROR", "Network connection is unstable, retrying...", kAutoRetry, true, 3}},
      {"status 429: rate limit reached",
       {"RETRYABLE", "Rate limit reached, waiting before retry...", kAutoRetry, true, 5}},
      {"http 501", {"RETRYABLE", "Temporary issue detected, retrying...", kAutoRetry, true, 3}},
      {"status 408", {"RETRYABLE", "Temporary issue detected, retrying...", kAutoRetry, true, 2}},
      // Conditionals.
      {"Gemini safety block",
       {"CONDITIONAL", "Content blocked by safety filters; using original subtitles", kFallback, false, std::nullopt}},
      {"Gemini recitation",
       {"CONDITIONAL", "Recitation issue detected; retrying with adjusted parameters", kFallback, true, 1}},
      {"groq (422)", {"CONDITIONAL", "Processing anomaly detected; retrying", kFallback, true, 1}},
      // Aborts keep the provider decision's texts.
      {"status: 429 exceeded your current quota",
       {"QUOTA_EXCEEDED", "API quota exhausted", {"Try again later", "Upgrade plan"}, false, std::nullopt}},
      {"insufficient_quota",
       {"QUOTA_EXCEEDED", "API quota exhausted", {"Try again later", "Upgrade API plan"}, false, std::nullopt}},
      {"status 418", {"HTTP_418", "Request failed (HTTP 418)", {"Retry task"}, false, std::nullopt}},
      {"", {"UNKNOWN_ERROR", "Processing failed: ", {"Retry task"}, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    const TaskErrorInfo info = classify_task_error(c.text);
    EXPECT_EQ(info.code, c.expected.code) << c.text;
    EXPECT_EQ(info.message, c.text);
    EXPECT_EQ(info.user_message, c.expected.user_message) << c.text;
    EXPECT_EQ(info.user_actions, c.expected.user_actions) << c.text;
    EXPECT_EQ(info.is_recoverable, c.expected.recoverable) << c.text;
    EXPECT_EQ(info.retry_attempts, c.expected.retry_attempts) << c.text;
    EXPECT_FALSE(info.failed_chunks.has_value()) << c.text;
  }
}

TEST(ClassifyTaskError, UnknownErrorKeepsTheWholeTextAsMessage) {
  const std::string text = "Unexpected failure " + std::string(300, 'z');
  const TaskErrorInfo info = classify_task_error(text);
  EXPECT_EQ(info.code, "UNKNOWN_ERROR");
  EXPECT_EQ(info.message, text);
  EXPECT_EQ(info.user_message, "Processing failed: " + text.substr(0, 100) + "...");
}

}  // namespace
}  // namespace vexorant::commands::error_handling
