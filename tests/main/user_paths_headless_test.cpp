// Paths a user names that are not regular files, through `vexorant --headless`: a FIFO no
// program writes into, /dev/zero and a link to it, as a media file, a subtitle file and a
// verbose transcript. Each command answers at once with its own failure (the media probe
// with nothing it could learn), a translation of such a subtitle fails its subtask, so
// does a transcription of such media, never handing it to ffprobe, and the program still
// ends at the end of its input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/group_requests.hpp"
#include "support/headless_session.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotRegular = "Not a regular file";
// What a run refused before its first tool or request takes, on two loaded cores.
constexpr std::chrono::seconds kEndsAtOnce{20};

struct NamedPath {
  const char* kind;
  fs::path path;
};

TEST(UserPathsHeadlessTest, FifosAndDevicesAreRefusedAtOnce) {
  test_support::TempDir home;
  const fs::path fifo_srt = home.path() / "pipe.srt";
  const fs::path fifo_json = home.path() / "pipe.verbose.json";
  const fs::path zero_srt = home.path() / "zero.srt";
  const fs::path zero_json = home.path() / "zero.verbose.json";
  ASSERT_EQ(::mkfifo(fifo_srt.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_json.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero_srt);
  fs::create_symlink("/dev/zero", zero_json);
  const NamedPath subtitles[] = {{"fifo", fifo_srt}, {"link to /dev/zero", zero_srt}, {"/dev/zero", "/dev/zero"}};
  const NamedPath transcripts[] = {{"fifo", fifo_json}, {"link to /dev/zero", zero_json}};

  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  for (const NamedPath& named : subtitles) {
    SCOPED_TRACE(named.kind);
    const nlohmann::json probed = app.call("probe_media", {{"path", named.path.string()}});
    ASSERT_EQ(probed.value("ok", false), true) << probed.dump();
    EXPECT_TRUE(probed["value"]["data"]["duration"].is_null()) << probed.dump();

    const nlohmann::json cues = app.call("load_subtitle_burn_cues", {{"req", {{"subtitle_path", named.path}}}});
    ASSERT_EQ(cues.value("ok", false), true) << cues.dump();
    EXPECT_EQ(cues["value"]["success"], false) << cues.dump();
  }
  for (const NamedPath& named : transcripts) {
    SCOPED_TRACE(named.kind);
    const nlohmann::json transcript =
        app.call("generate_transcript", {{"req", {{"verbose_json_path", named.path.string()}}}});
    EXPECT_EQ(transcript.value("ok", true), false) << transcript.dump();
    EXPECT_EQ(transcript.value("error", ""), "Failed to read verbose.json: " + std::string(kNotRegular));
  }

  const nlohmann::json group = app.run_group(
      {{"source_file", fifo_srt.string()},
       {"source_type", "subtitle"},
       {"subtasks",
        {{{"task_type", "translate"},
          {"input", {{"type", "subtitle"}, {"srt_path", fifo_srt.string()}, {"source", {{"from", "user"}}}}},
          {"options", {{"type", "translate"}, {"target_language", "zh"}, {"output_formats", {"srt"}}}}}}}});
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  EXPECT_EQ(subtask["status"], "failed") << group.dump();
  EXPECT_EQ(subtask["error"].value("message", ""), "Failed to read subtitle file: " + std::string(kNotRegular))
      << group.dump();

  // A command stuck on one of them would keep the program from ending.
  if (HasFailure()) {
    app.kill();
  } else {
    EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  }
}

// The media of a transcription, alone and followed by refinement: the run fails at its
// audio preflight, before ffprobe is started on it (a FIFO would hold ffprobe and the
// speech lane for good) and before the speech service is asked.
TEST(UserPathsHeadlessTest, AFifoOrADeviceAsTheMediaOfATranscriptionFailsItAtOnce) {
  test_support::TempDir home;
  const fs::path fifo = home.path() / "pipe.mp4";
  const fs::path zero = home.path() / "zero.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  const NamedPath media[] = {{"fifo", fifo}, {"link to /dev/zero", zero}, {"/dev/zero", "/dev/zero"}};
  constexpr std::string_view kKey = "gsk_user_paths_key";
  fakes::TranscriptionFake groq{fakes::TranscriptionApi::Groq, std::string(kKey)};
  ASSERT_TRUE(groq.started());
  test_support::ProviderSession app(VEXORANT_BINARY, home.path(), {test_support::provider_at("groq", groq, kKey)});
  ASSERT_TRUE(app.ready());

  for (const NamedPath& named : media) {
    for (const bool refined : {false, true}) {
      SCOPED_TRACE(std::string(named.kind) + (refined ? ", transcribe_with_refine" : ", transcribe"));
      const nlohmann::json entry =
          refined ? test_support::media_entry("transcribe_with_refine", named.path,
                                              test_support::speech_only_refine_options())
                  : test_support::media_entry("transcribe", named.path);
      // The check comes before any tool or request, so the run ends at once: one left on
      // ffprobe reading the FIFO would never end, and fails here in seconds.
      const nlohmann::json group = app.run_group(test_support::media_group_request(named.path, entry),
                                                 {"completed", "failed", "partial", "cancelled"}, kEndsAtOnce);
      const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
      EXPECT_EQ(subtask["status"], "failed") << group.dump();
      // A run still going has no error yet: the test fails on its status, not on reading.
      const nlohmann::json::json_pointer message_at("/error/message");
      EXPECT_EQ(subtask.contains(message_at) ? subtask[message_at] : nlohmann::json(""),
                "ffprobe audio stream probe failed")
          << group.dump();
      if (HasFailure()) break;
    }
  }
  // Every refusal was the check's own: no ffprobe ran, so none exited or wrote a word.
  for (const nlohmann::json& event : app.events()) {
    const std::string line = event.dump();
    if (line.find("ffprobe audio stream probe failed exit_code=") == std::string::npos) continue;
    EXPECT_NE(line.find("exit_code=None stderr_summary=empty"), std::string::npos) << line;
  }
  EXPECT_TRUE(app.logged("ffprobe audio stream probe failed exit_code=None stderr_summary=empty"));
  EXPECT_TRUE(groq.requests().empty());

  if (HasFailure()) {
    app.kill();
  } else {
    EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  }
}

}  // namespace
}  // namespace vexorant
