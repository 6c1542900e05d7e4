/*
 * Checks how a failed media tool run is turned into an error code, a short summary for the log and
 * a message for the caller. Classification and summary are tested as plain functions over tables;
 * the last test runs the full path and reads the captured log, which is shared by the whole
 * process.
 */
#include "utils/sidecars/sidecar_failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace vexorant::utils {
namespace {

using test_support::LogCapture;

// The cast gives the signed form in which exit codes are passed here, seen as -1073741515 in the
// log line below.
constexpr std::int32_t kDllNotFound = static_cast<std::int32_t>(0xC0000135u);

TEST(SidecarFailure, Classification) {
  struct Case {
    std::optional<std::int32_t> exit_code;
    std::string standard_error;
    std::optional<std::string_view> code;
  };
  // The exit code or the text alone is enough for the missing library, with or without "0x" in the
  // text. Letter case does not matter for the encoder.
  const Case cases[] = {
      {kDllNotFound, "", ffmpeg_runtime_dependency_missing},
      {1, "exited 0xC0000135", ffmpeg_runtime_dependency_missing},
      {1, "Unknown encoder 'LIBMP3LAME'", ffmpeg_audio_encoder_unavailable},
      {1, "Encoder not found\nc0000135", ffmpeg_runtime_dependency_missing},  // the library text wins
      {1, "unknown encoder: libmp3lame", ffmpeg_audio_encoder_unavailable},
      {std::nullopt, "Invalid data found when processing input", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_ffmpeg_failure(c.exit_code, c.standard_error), c.code) << c.standard_error;
  }
}

TEST(SidecarFailure, SummaryOfTheLastLines) {
  struct Case {
    std::string standard_error;
    std::string summary;
  };
  const std::string long_line = std::string(170, 'x');
  // Blank lines are dropped before the last three are taken, and each line is trimmed. In the row
  // with the path, the quoted part has 162 characters, so cutting at 160 first would lose every
  // "y"; redacted, "[PATH] " takes 7 and leaves room for 153.
  const Case cases[] = {
      {"", "empty"},
      {"\n  \r\n\t\n", "empty"},
      {"one\ntwo\nthree\nfour\nfive", "three | four | five"},
      {"one\r\ntwo\r\n\r\nthree\r\n", "one | two | three"},
      {"  padded  \n", "padded"},
      {long_line, std::string(160, 'x')},
      // The cut counts characters after redaction, so a shortened path leaves room.
      {"'/home/ann/" + std::string(150, 'p') + "' " + std::string(200, 'y'), "[PATH] " + std::string(153, 'y')},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize_stderr(c.standard_error), c.summary) << c.standard_error;
  }
}

TEST(SidecarFailure, ReportsTheCodeButNeverTheOutput) {
  // Lines logged by earlier tests would otherwise be part of the exact list compared at the end.
  LogCapture::instance().clear();
  EXPECT_EQ(describe_binary_failure("audio conversion", kDllNotFound, ""),
            "FFMPEG_RUNTIME_DEPENDENCY_MISSING: audio conversion failed");
  // This output matches no known failure, so both the message and the log line go without a code.
  EXPECT_EQ(
      describe_binary_failure("ffprobe audio stream probe", std::nullopt, "Error opening '/home/ann/secret plans.mp4'"),
      "ffprobe audio stream probe failed");
  EXPECT_EQ(LogCapture::instance().lines("vexorant_lib::utils"),
            (std::vector<std::string>{
                "WARN [System:Binary] audio conversion failed error_code=FFMPEG_RUNTIME_DEPENDENCY_MISSING "
                "exit_code=Some(-1073741515) stderr_summary=empty",
                "WARN [System:Binary] ffprobe audio stream probe failed exit_code=None stderr_summary=Error opening "
                "[PATH]"}));
}

}  // namespace
}  // namespace vexorant::utils
