// The retired refine command: one warning and the fixed refusal, whatever it is asked.
#include "commands/subtitle_refine/retired_refine_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/subtitle_refine/log_target.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

using test_support::LogCapture;

// Calls the retired command twice, once with every field filled and once with only the path, and
// expects the same refusal each time. The subtitle file really exists, so the refusal cannot come
// from a missing input. One warning per call must be logged, and the folder is counted at the end
// to show that no output was written.
TEST(RefineSubtitlesTest, EveryCallIsRefusedWithOneWarningAndTouchesNothing) {
  test_support::TempDir folder;
  const auto subtitle = folder.path() / "talk.srt";
  {
    std::FILE* file = std::fopen(subtitle.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("1\n00:00:00,000 --> 00:00:01,000\nhi\n", file);
    std::fclose(file);
  }
  const model::RefineSubtitlesRequest requests[] = {
      {subtitle.string(), "srt", "zh", "gemini-2.5-flash"},
      {subtitle.string(), {}, {}, {}},
  };
  // The capture is shared by the whole process, so earlier lines would spoil the exact comparison
  // below.
  LogCapture::instance().clear();
  for (const auto& request : requests) {
    const auto answer = refine_subtitles(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(
        answer.error(),
        "This feature has been deprecated. Subtitle refinement is now integrated into the transcription workflow. "
        "Please use the AI Transcription module to transcribe and refine subtitles in one step.");
  }
  const std::string warning =
      "WARN [Refine] DEPRECATED: refine_subtitles command is deprecated. Use TranscribeWithRefine workflow instead.";
  // Two calls give two identical lines: the warning is repeated, not shown once.
  EXPECT_EQ(LogCapture::instance().lines(log_target), (std::vector<std::string>{warning, warning}));
  // The folder holds the subtitle and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine
