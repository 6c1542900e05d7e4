// Media whose names ffmpeg and ffprobe would read as something else, an option ("-x.m4a")
// or a protocol ("concat:a.m4a"), given as the user gave them, relative to the program's
// working folder: the probe and both speech roads read the file itself, through the
// shipped ffmpeg and ffprobe, against a loopback Groq.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/headless_session.hpp"
#include "support/media_makers.hpp"
#include "support/provider_hosts.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroqKey = "gsk_media_names_key";

// The program is started in `folder`, so that a relative name means a file there.
test_support::HeadlessSession session_in(const fs::path& folder, const fs::path& home,
                                         const fakes::TranscriptionFake& groq) {
  struct WorkingFolder {
    fs::path previous = fs::current_path();
    explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous); }
  } in_folder(folder);
  return test_support::HeadlessSession(VEXORANT_BINARY, home, {test_support::base_url_entry(groq)});
}

class MediaNamesHeadlessTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MediaNamesHeadlessTest, AreProbedAndTranscribedAsTheFilesTheyName) {
  const std::string name = GetParam();
  test_support::TempDir home;
  const fs::path folder = home.path() / "media";
  fs::create_directory(folder);
  // Two seconds of tone; nothing else in the folder, so that a name read as a protocol
  // ("concat:" of "a.m4a") finds no file.
  test_support::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2", "-ac", "1",
                            "file:" + (folder / name).string()});
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kGroqKey));
  ASSERT_TRUE(groq.started());
  const fakes::Transcript spoken{.text = " Named well",
                                 .segments = std::vector<fakes::SpokenSegment>{{0.2, 1.5, " Named well"}},
                                 .words = std::vector<fakes::SpokenWord>{{" Named", 0.2, 0.8}, {" well", 0.9, 1.5}},
                                 .duration = 2.0};
  groq.answer_with([&](const fakes::RecordedRequest& request) { return groq.answer_to(request, spoken); });

  auto app = session_in(folder, home.path(), groq);
  ASSERT_TRUE(app.started());
  const nlohmann::json probed = app.call("probe_media", {{"path", name}});
  const nlohmann::json saved =
      app.call_when_database_ready("save_api_key", {{"provider", "groq"}, {"key", std::string(kGroqKey)}});
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  const nlohmann::json input = {{"type", "media"}, {"path", name}};
  const nlohmann::json request = {{"source_file", name},
                                  {"source_type", "media"},
                                  {"subtasks",
                                   {{{"task_type", "transcribe"}, {"input", input}},
                                    {{"task_type", "transcribe_with_refine"},
                                     {"input", input},
                                     {"options",
                                      {{"type", "transcribe_with_refine"},
                                       {"refinement_mode", "none"},
                                       {"glossary_mode", "off"},
                                       {"enable_speakers", false}}}}}}};
  const nlohmann::json group = app.run_group(request, {"completed", "failed", "partial"});
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  const nlohmann::json& duration = probed["value"]["data"]["duration"];
  EXPECT_TRUE(duration.is_number() && std::abs(duration.get<double>() - 2.0) < 0.1) << probed.dump();
  EXPECT_EQ(probed["value"]["data"]["file_size"], fs::file_size(folder / name));

  const nlohmann::json& subtasks = group["value"]["data"]["subtasks"];
  ASSERT_EQ(subtasks.size(), 2u) << group.dump();
  for (const nlohmann::json& subtask : subtasks) {
    SCOPED_TRACE(subtask.value("task_type", std::string()));
    ASSERT_EQ(subtask["status"], "completed") << subtask.dump();
    const fs::path srt = folder / subtask["output"]["srt_path"].get<std::string>();
    EXPECT_TRUE(fs::exists(srt)) << srt;
  }
  EXPECT_EQ(groq.requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(ReadAsOptionOrProtocol, MediaNamesHeadlessTest,
                         ::testing::Values(std::string("-x.m4a"), std::string("concat:a.m4a")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.index == 0 ? std::string("LeadingDash") : std::string("ProtocolPrefix");
                         });

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
