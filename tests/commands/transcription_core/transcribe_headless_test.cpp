// A transcribe subtask through `vexorant --headless`: the scheduler claims it, the media
// is converted and sent to a loopback Groq, and the subtitle files land beside the input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/file_text.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

constexpr std::string_view kHeadlessKey = "gsk_headless_test_key";

// Lets the loopback Groq answer every request with `text` as one segment from 0 to 1.5 s,
// spoken as two words.
void speak(fakes::TranscriptionFake& groq, const std::string& text, const std::string& first,
           const std::string& second) {
  const fakes::Transcript spoken{.text = text,
                                 .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, text}},
                                 .words = std::vector<fakes::SpokenWord>{{first, 0.0, 0.6}, {second, 0.7, 1.5}},
                                 .duration = 2.0};
  groq.answer_with([&groq, spoken](const fakes::RecordedRequest& request) { return groq.answer_to(request, spoken); });
}

// Runs one subtask of the given request entry on a 2-second tone against a loopback Groq
// and returns the group as the page reads it at the end.
nlohmann::json run_one_subtask(const test_support::TempDir& home, const std::filesystem::path& tone,
                               const nlohmann::json& subtask_entry, fakes::TranscriptionFake& groq) {
  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("groq", groq, kHeadlessKey)});
  EXPECT_TRUE(app.ready());
  const nlohmann::json group =
      app.run_group(test_support::media_group_request(tone, subtask_entry), {"completed", "failed"});
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  return group;
}

// Runs one plain transcribe subtask of `tone` to its end in `app`, which holds the key
// under test; the group as the page reads it then.
nlohmann::json run_transcribe(test_support::ProviderSession& app, const std::filesystem::path& tone) {
  EXPECT_TRUE(app.ready());
  nlohmann::json group = app.run_group(
      test_support::media_group_request(tone, test_support::media_entry("transcribe", tone)), {"completed", "failed"});
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  return group;
}

using test_support::file_text;

// Refinement, glossary and speakers off: the pipeline needs the speech service alone.
TEST(TranscribeHeadlessTest, ASpeechOnlyTranscribeAndRefineRunCompletes) {
  test_support::TempDir home;
  const auto tone = test_support::make_tone(home.path() / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kHeadlessKey));
  ASSERT_TRUE(groq.started());
  speak(groq, " Good morning", " Good", " morning");
  const nlohmann::json entry =
      test_support::media_entry("transcribe_with_refine", tone, test_support::speech_only_refine_options());
  const nlohmann::json group = run_one_subtask(home, tone, entry, groq);
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "completed") << group.dump();
  EXPECT_NE(file_text(subtask["output"]["srt_path"].get<std::string>()).find("Good morning"), std::string::npos);
}

TEST(TranscribeHeadlessTest, ASubtaskRunsFromMediaToSubtitleFiles) {
  test_support::TempDir home;
  const auto tone = test_support::make_tone(home.path() / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kHeadlessKey));
  ASSERT_TRUE(groq.started());
  speak(groq, " Hello there", " Hello", " there");
  const nlohmann::json group = run_one_subtask(home, tone, test_support::media_entry("transcribe", tone), groq);
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "completed") << group.dump();
  const std::string srt = subtask["output"]["srt_path"];
  EXPECT_EQ(std::filesystem::path(srt).parent_path(), home.path());
  EXPECT_NE(file_text(srt).find("Hello there"), std::string::npos) << file_text(srt);
  EXPECT_TRUE(std::filesystem::exists(subtask["output"]["verbose_json_path"].get<std::string>()));
  EXPECT_FALSE(groq.requests().empty());
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every entry under the data folder by its path there, with its mode.
std::map<std::string, unsigned> modes_under(const std::filesystem::path& folder) {
  std::map<std::string, unsigned> modes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    modes[std::filesystem::relative(entry.path(), folder).string()] = mode_of(entry.path());
  }
  return modes;
}

// Restores the process's umask at the end of the test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// A whole run under the usual umask (022), which would leave new files readable by all:
// what the program keeps in its data folder is the user's alone, whichever part of it made the entry first (the logger
// makes the folder before the database start-up does), while the outputs the user asked for follow the umask like any
// file the user makes.
TEST(TranscribeHeadlessTest, TheDataFolderIsTheUsersAloneAndTheOutputsFollowTheUmask) {
  test_support::TempDir home;
  const auto tone = test_support::make_tone(home.path() / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kHeadlessKey));
  ASSERT_TRUE(groq.started());
  speak(groq, " Hello there", " Hello", " there");
  const ScopedUmask umask(022);
  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("groq", groq, kHeadlessKey)});
  ASSERT_TRUE(app.ready());
  const nlohmann::json group = app.run_group(
      test_support::media_group_request(tone, test_support::media_entry("transcribe", tone)), {"completed", "failed"});
  ASSERT_FALSE(group.is_null());
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "completed") << group.dump();

  // While the program runs: the database with its journal files, the key file, the logs.
  const std::filesystem::path data = home.path() / "app.vexorant.desktop";
  EXPECT_EQ(mode_of(data), 0700u);
  std::map<std::string, unsigned> running = modes_under(data);
  for (const char* expected : {"vexorant.db", "vexorant.db-wal", "vexorant.db-shm", ".secrets_key", "logs"}) {
    EXPECT_TRUE(running.contains(expected)) << expected;
  }
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  std::map<std::string, unsigned> after = modes_under(data);
  running.merge(after);
  std::size_t log_files = 0;
  for (const auto& [name, mode] : running) {
    const bool folder = std::filesystem::is_directory(data / name);
    EXPECT_EQ(mode, folder ? 0700u : 0600u) << name;
    if (name.rfind("logs/vexorant.log.", 0) == 0) ++log_files;
  }
  EXPECT_EQ(log_files, 1u);
  // The headless host keeps no window, so there is no window state to keep.
  EXPECT_FALSE(running.contains(".window-state.json"));

  EXPECT_EQ(mode_of(subtask["output"]["srt_path"].get<std::string>()), 0644u);
  EXPECT_EQ(mode_of(subtask["output"]["verbose_json_path"].get<std::string>()), 0644u);
}

// A key the speech service refuses: the stored error says so, with the classification's
// user message and actions, instead of "no results".
TEST(TranscribeHeadlessTest, ARefusedKeyIsStoredAsUnauthorized) {
  test_support::TempDir home;
  const auto tone = test_support::make_tone(home.path() / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, "gsk_the_accepted_key");
  ASSERT_TRUE(groq.started());
  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("groq", groq, "gsk_a_refused_key")});
  const nlohmann::json group = run_transcribe(app, tone);
  ASSERT_FALSE(group.is_null());

  const nlohmann::json& error = group["value"]["data"]["subtasks"][0]["error"];
  EXPECT_EQ(error["code"], "UNAUTHORIZED") << group.dump();
  EXPECT_EQ(error["user_message"], "Invalid API key");
  EXPECT_EQ(error["user_actions"], (nlohmann::json{"Check API key settings"}));
  EXPECT_EQ(error["is_recoverable"], false);
  EXPECT_EQ(error["message"],
            "Transcription failed: no results returned (speech service status 401: API error (401 Unauthorized): "
            "http_status=401 error_code=invalid_api_key)");
}

// A provider (or a proxy in its place) that echoes the key in its error code: the code
// reaches the stored error, the log file, standard error and the page's log events, and
// none of them may carry the key.
TEST(TranscribeHeadlessTest, AProviderErrorCodeHoldingTheKeyLeavesNoTraceOfIt) {
  test_support::TempDir home;
  const std::string key = "gsk_LeakedKey0123456789abcdefABCDEF";
  const auto tone = test_support::make_tone(home.path() / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, key);
  ASSERT_TRUE(groq.started());
  groq.script({fakes::TranscriptionFake::error(400, "bad request", "invalid_request_error", "key=" + key)});
  test_support::ProviderSession app(VEXORANT_BINARY, home.path(), {test_support::provider_at("groq", groq, key)});
  const nlohmann::json group = run_transcribe(app, tone);
  ASSERT_FALSE(group.is_null());

  const nlohmann::json& error = group["value"]["data"]["subtasks"][0]["error"];
  EXPECT_NE(error["message"].get<std::string>().find("error_code=[SECRET]"), std::string::npos) << error.dump();
  EXPECT_EQ(group.dump().find(key), std::string::npos) << group.dump();
  EXPECT_EQ(app.stderr_text().find(key), std::string::npos) << app.stderr_text();
  bool logged = false;
  for (const std::string& line : app.event_lines()) {
    EXPECT_EQ(line.find(key), std::string::npos) << line;
    logged = logged || line.find("error_code=[SECRET]") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  // The log file and the database (the stored key itself is encrypted).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file() || entry.path() == tone) continue;
    EXPECT_EQ(file_text(entry.path().string()).find(key), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
