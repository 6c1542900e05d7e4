// The stored error record of a failed subtask, as its JSON text in the error column.
#include "commands/ai_subtitles/store/subtask_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/io.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Builds the error record from a plain failure message and compares its JSON as exact text, so the
// order of the keys and the absence of a retry count are checked too. The message alone selects
// the code, the advice to the user and whether the error is recoverable.
TEST(SubtaskErrorFromMessage, StoredRecordKeepsTheTextAndDropsTheRetryCount) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // A message that matches no known failure, such as the empty one, becomes UNKNOWN_ERROR and is
  // not recoverable; its text is appended to "Processing failed: ", here adding nothing. The raw
  // strings need the j delimiter because "remaining)" followed by a quote would end a plain one
  // early.
  const Case cases[] = {
      {"Operation timed out",
       R"j({"code":"TIMEOUT","message":"Operation timed out","user_message":"Request timed out, retrying...",)j"
       R"j("user_actions":["System will retry automatically"],"is_recoverable":true})j"},
      {"Gemini service cooldown is active (90s remaining)",
       R"j({"code":"GEMINI_UNAVAILABLE","message":"Gemini service cooldown is active (90s remaining)",)j"
       R"j("user_message":"Gemini is temporarily unavailable. Please try again in a few minutes.",)j"
       R"j("user_actions":["Try again in a few minutes"],"is_recoverable":true})j"},
      {"SUBTITLE_BURN_FAILED: ffmpeg exited with code 1",
       R"j({"code":"SUBTITLE_BURN_FAILED","message":"SUBTITLE_BURN_FAILED: ffmpeg exited with code 1",)j"
       R"j("user_message":"Subtitle burn failed. Check the video, subtitle file, and output location.",)j"
       R"j("user_actions":["Check the input video and subtitle file","Check the output folder"],)j"
       R"j("is_recoverable":true})j"},
      {"", R"j({"code":"UNKNOWN_ERROR","message":"","user_message":"Processing failed: ",)j"
           R"j("user_actions":["Retry task"],"is_recoverable":false})j"},
  };
  for (const Case& c : cases) {
    const model::SubTaskError error = subtask_error_from_message(c.text);
    EXPECT_EQ(error.message, c.text);
    ASSERT_TRUE(error.user_message.has_value()) << c.text;
    EXPECT_EQ(json::write_text(error), c.stored) << c.text;
  }
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
