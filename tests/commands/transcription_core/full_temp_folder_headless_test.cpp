// The temporary folder is full when a transcription converts its audio, through
// `vexorant --headless`: the run fails with the conversion's text and the system's reason
// beside it, so that the user learns what to free.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/provider_session.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFullTempKey = "gsk_full_temp_folder";

TEST(FullTempFolderHeadlessTest, NamesTheFullFolderInTheRunsError) {
  test_support::TempDir home;
  const fs::path temp = home.path() / "temp";
  test_support::SmallDisk disk(temp, 64);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ASSERT_TRUE(disk.fill());
  const fs::path talk = test_support::make_tone(home.path() / "talk.wav", 4.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kFullTempKey));
  ASSERT_TRUE(groq.started());
  test_support::ProviderSession app(VEXORANT_BINARY, home.path() / "data",
                                    {test_support::provider_at("groq", groq, kFullTempKey)}, {"TMPDIR=" + temp.string()});
  ASSERT_TRUE(app.ready());
  const nlohmann::json group = app.run_group(
      test_support::media_group_request(talk, test_support::media_entry("transcribe", talk)), {"completed", "failed"});
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "failed") << group.dump();
  EXPECT_EQ(subtask["error"].value("message", ""), "Audio normalization failed: No space left on device")
      << subtask.dump();
  EXPECT_TRUE(groq.requests().empty());
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
