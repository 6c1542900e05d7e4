// A program killed (SIGKILL, as a crash would end it) while it converts a recording for a
// transcription, through `vexorant --headless`: what it was writing in the temporary
// folder stays behind, and the next start of the program removes exactly that, while
// everything else there stays: a live program's temporaries, another machine's, another
// user's, a link or a folder of a like name, and the user's own files. What a writer that
// still ran at the start left once it is gone, the next conversion removes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"
#include "fakes/transcription_fake.hpp"
#include "support/eventually.hpp"
#include "support/folder_names.hpp"
#include "support/group_requests.hpp"
#include "support/headless_session.hpp"
#include "support/media_makers.hpp"
#include "support/provider_hosts.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kCrashGroqKey = "gsk_crash_temporaries_key";
constexpr std::string_view kCrashUuid = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";

std::set<std::string> crash_names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The names in `folder` that carry the mark of writer `pid` on this machine.
std::set<std::string> crash_written_by(const fs::path& folder, pid_t pid) {
  const std::string mark = std::to_string(pid) + "-" + utils::machine_tag() + "-";
  std::set<std::string> names;
  for (const std::string& name : crash_names_in(folder)) {
    if (name.starts_with("vexorant") && name.find(mark) != std::string::npos) names.insert(name);
  }
  return names;
}

std::string crash_other_machine_tag() {
  std::string tag = utils::machine_tag();
  tag.back() = tag.back() == '0' ? '1' : '0';
  return tag;
}

// A data folder with the recordings' folder and the temporary folder the program is given.
class CrashTemporariesHeadlessTest : public ::testing::Test {
 protected:
  CrashTemporariesHeadlessTest() {
    fs::create_directories(media);
    fs::create_directories(temp);
  }

  test_support::TempDir home;
  const fs::path media = home.path() / "media";
  const fs::path temp = home.path() / "tmp";
};

TEST_F(CrashTemporariesHeadlessTest, TheNextStartRemovesWhatAKilledConversionLeftAndNothingElse) {
  // Long enough that the conversion surely runs when the program is killed.
  const fs::path tone = test_support::make_tone(media / "talk.wav", 1200.0, 16000);
  fakes::LoopbackServer silent;
  ASSERT_TRUE(silent.started());
  silent.fallback([](const fakes::RecordedRequest&) { return fakes::Reply::silence(); });
  const std::vector<std::string> environment = {"TMPDIR=" + temp.string(),
                                                test_support::base_url_entry(http::Service::Groq, silent.url()),
                                                test_support::base_url_entry(http::Service::Gemini, silent.url())};

  pid_t killed = 0;
  std::set<std::string> left;
  {
    test_support::HeadlessSession app(VEXORANT_BINARY, home.path(), environment);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(test_support::save_keys(app, {{"groq", std::string(kCrashGroqKey)}}));
    ASSERT_FALSE(
        app.start_group(test_support::media_group_request(tone, test_support::media_entry("transcribe", tone, nullptr)))
            .empty());
    killed = app.pid();
    // Killed once the conversion writes its audio there.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (crash_written_by(temp, killed).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(crash_written_by(temp, killed).empty()) << "the conversion wrote nothing in the temporary folder";
    app.kill();
    left = crash_written_by(temp, killed);
  }
  ASSERT_FALSE(left.empty());

  // Beside them: what no start may remove.
  const std::string here = utils::machine_tag();
  const std::string dead = std::to_string(killed);
  const std::string self = std::to_string(::getpid());
  std::set<std::string> kept = {
      "vexorant_notes.txt",
      "vexorant_transcribe_" + dead + "-" + crash_other_machine_tag() + "-" + std::string(kCrashUuid) +
          "_converted.mp3",
      "vexorant_transcribe_" + self + "-" + here + "-" + std::string(kCrashUuid) + "_converted.mp3",
      "vexorant_transcribe_" + dead + "-" + here + "-" + std::string(kCrashUuid) + "_converted.mp3.bak",
      "vexorant_model_probe_" + dead + "-" + crash_other_machine_tag() + "-Ab12Cd",
      "vexorant_model_probe_" + self + "-" + here + "-Ab12Cd",
      "vexorant_transcribe_" + dead + "-" + here + "-" + std::string(kCrashUuid) + ".srt",
      "vexorant_transcribe_" + dead + "-" + here + "-" + std::string(kCrashUuid) + ".m4a",
  };
  for (const std::string& name : kept) {
    if (name.starts_with("vexorant_model_probe_")) {
      fs::create_directory(temp / name);
      std::ofstream(temp / name / "probe.wav") << "probe";
    } else if (name.ends_with(".srt")) {
      fs::create_directory(temp / name);  // a folder of a file's name
    } else if (name.ends_with(".m4a")) {
      fs::create_symlink("vexorant_notes.txt", temp / name);  // a link of a file's name
    } else {
      std::ofstream(temp / name) << "kept";
    }
  }
  if (::geteuid() == 0) {
    const std::string others =
        "vexorant_pipeline_" + dead + "-" + here + "-" + std::string(kCrashUuid) + "_converted.mp3";
    std::ofstream(temp / others) << "another user's";
    ASSERT_EQ(::chown((temp / others).c_str(), 65534, 65534), 0);
    kept.insert(others);
  }
  // The dead writer's own, of both kinds.
  const std::string abandoned_folder = "vexorant_model_probe_" + dead + "-" + here + "-Zz9Yy8";
  fs::create_directory(temp / abandoned_folder);
  std::ofstream(temp / abandoned_folder / "probe.wav") << "probe";
  left.insert(abandoned_folder);

  test_support::HeadlessSession again(VEXORANT_BINARY, home.path(), environment);
  ASSERT_TRUE(again.started());
  again.call_when_database_ready("list_ai_task_groups");
  // The removal runs beside the start: wait until what the killed program left is gone.
  const auto any_left = [&] {
    return std::ranges::any_of(left,
                               [&](const std::string& name) { return fs::exists(fs::symlink_status(temp / name)); });
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (any_left() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(again.finish(), 0) << again.stderr_text();

  EXPECT_EQ(crash_names_in(temp), kept) << "left by the killed program: " << nlohmann::json(left).dump();
  EXPECT_EQ(crash_names_in(temp / ("vexorant_model_probe_" + self + "-" + here + "-Ab12Cd")),
            std::set<std::string>{"probe.wav"});
}

// A writer that was still running when the program started, and is gone since: what it
// left is not the start's to remove, but the next conversion's, before it adds its own.
TEST_F(CrashTemporariesHeadlessTest, ALaterConversionRemovesWhatAWriterGoneSinceTheStartLeft) {
  const fs::path tone = test_support::make_tone(media / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq{fakes::TranscriptionApi::Groq, std::string(kCrashGroqKey)};
  ASSERT_TRUE(groq.started());
  groq.answer_with([&groq](const fakes::RecordedRequest& request) {
    return groq.answer_to(request, fakes::Transcript{.text = " Hello", .duration = 2.0});
  });

  // The writer: alive through the start, then killed (and on any early return).
  struct Writer {
    pid_t pid = ::fork();
    void end() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = 0;
    }
    ~Writer() { end(); }
  } writer_process;
  if (writer_process.pid == 0) {
    for (;;) ::pause();
  }
  const pid_t writer = writer_process.pid;
  ASSERT_GT(writer, 0);
  const pid_t ended = test_support::ended_process();
  const std::string here = utils::machine_tag();
  const std::string uuid(kCrashUuid);
  const std::string left_file =
      "vexorant_transcribe_" + std::to_string(writer) + "-" + here + "-" + uuid + "_converted.mp3";
  const std::string left_folder = "vexorant_model_probe_" + std::to_string(writer) + "-" + here + "-Ab12Cd";
  // Left by a writer gone before the start: its removal tells that the start's sweep ran.
  const std::string before_start =
      "vexorant_pipeline_" + std::to_string(ended) + "-" + here + "-" + uuid + "_converted.mp3";
  std::ofstream(temp / left_file) << "partial";
  fs::create_directory(temp / left_folder);
  std::ofstream(temp / left_folder / "probe.wav") << "probe";
  std::ofstream(temp / before_start) << "partial";

  test_support::HeadlessSession app(VEXORANT_BINARY, home.path(),
                                    {"TMPDIR=" + temp.string(), test_support::base_url_entry(groq)});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(test_support::save_keys(app, {{"groq", std::string(kCrashGroqKey)}}));
  const bool swept = test_support::wait_until([&] { return !fs::exists(temp / before_start); });
  writer_process.end();
  ASSERT_TRUE(swept) << "the start removed nothing";
  ASSERT_TRUE(fs::exists(temp / left_file)) << "the start removed a live writer's file";
  ASSERT_TRUE(fs::exists(temp / left_folder)) << "the start removed a live writer's folder";

  const nlohmann::json group = app.run_group(
      test_support::media_group_request(tone, test_support::media_entry("transcribe", tone)), {"completed", "failed"});
  EXPECT_EQ(group["value"]["data"]["group"].value("status", std::string()), "completed") << group.dump();
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / left_file)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / left_folder)));
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
