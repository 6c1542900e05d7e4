// Stopping work as the page does it through `vexorant --headless`, against services that
// take a request and never answer: a cancel mid-run ends the subtask and its group
// "cancelled" for good, nothing is written into the user's folder afterwards, no
// temporary file is left, no request is started after the cancel but the deletion of a
// context cache the run made, and every such cache is deleted; and the end of input
// stops a stalled run or transcript command and lets the program exit without waiting out
// its runs or a request's limit, the stopped run's rows reading interrupted so that the
// next start can retry it; and so does a stop signal (a logout, a shutdown, Ctrl+C), which
// ends the program with 128 + its number, its renders and other children with it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/gemini_files_fake.hpp"
#include "fakes/gemini_rest_fake.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/transcription_fake.hpp"
#include "http/request_limits.hpp"
#include "support/case_names.hpp"
#include "support/child_processes.hpp"
#include "support/database_rows.hpp"
#include "support/eventually.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/provider_hosts.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::kLoadedCeiling;
using test_support::wait_until;

// A request that did not hear a cancel, a delete or the exit's stop would end only at its
// own limit: two minutes at the least for every request the stalled runs make (a streamed
// answer's idle limit, a speech request's whole time). What a stop ends must end well
// before that, however loaded the machine: within half of it.
constexpr std::chrono::milliseconds kWellBeforeAnyLimit =
    std::min(
        {http::RequestLimits{}.stream_idle, http::RequestLimits{}.answer_idle, http::RequestLimits{}.speech_total}) /
    2;
// What the exit writes when its wait for the cancelled runs gives up (after 10 s) rather
// than seeing them end.
constexpr std::string_view kRunsOutlivedTheExit = "subtask work did not stop within";

constexpr std::string_view kCancelGroqKey = "gsk_cancel_test_key";
constexpr std::string_view kCancelGeminiKey = "AIza-cancel-test-0123456789";
constexpr std::string_view kGeminiModel = "gemini-2.5-flash-lite";
// More words than one refinement request takes: text refinement then goes chunked, over a
// context cache.
constexpr std::size_t kChunkedWords = 3001;

// What the speech service hears in the tone: `words` words, the first two "Hello there".
fakes::Transcript spoken(std::size_t words) {
  fakes::Transcript transcript{.text = " Hello there",
                               .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, " Hello there"}},
                               .words = std::vector<fakes::SpokenWord>{{" Hello", 0.0, 0.6}, {" there", 0.7, 1.5}},
                               .duration = 2.0};
  for (std::size_t i = 2; i < words; ++i) {
    const double start = 1.5 + 0.0001 * static_cast<double>(i);
    transcript.words->push_back({" more", start, start + 0.0001});
  }
  return transcript;
}

// The pre-analysis answer of the default road: a language, one term and one speaker.
const std::string kAnalysisAnswer =
    R"({"primary_language": "en", "glossary": [{"term": "there", "translation": "dort", "keep_original": false}],)"
    R"( "speakers": [{"id": "Speaker 1", "voice_description": "a steady tone"}],)"
    R"( "content_summary": {"genre": "test", "key_themes": []}})";

// Where a case stalls: the service that never answers.
enum class Stalled { gemini, speech };

struct CancelCase {
  const char* name;
  const char* task_type;
  Stalled stalled;
  nlohmann::json options;  // null: none
  // The request the run stalls on: the first whose path holds this text (any request when
  // empty); the stalled service answers the Gemini file uploads before it.
  std::string_view stalled_path = "";
  // When set, the stalled request is no stall but a streamed answer with this text, held
  // until the cancel has been sent: the cancel lands as the run gets its last reply.
  std::string_view held_answer = "";
  // A request that runs beside the stalled one and must have been sent before the cancel,
  // so that the count of requests at the cancel does not race it.
  std::string_view also_awaited = "";
  // The pre-analysis is answered, so that the run goes on past it.
  bool analysis_answered = false;
  std::size_t spoken_words = 2;
  TEST_CASE_PRINTS_NAME(CancelCase)
};

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

class CancelHeadlessTest : public ::testing::TestWithParam<CancelCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(silent_.started() && groq_.started());
    silent_.fallback([](const fakes::RecordedRequest&) { return fakes::Reply::silence(); });
    answer_speech(2);
    rest_.script_count_tokens(std::string(kGeminiModel), {fakes::GeminiRestFake::token_count(5000)});
    fs::create_directories(media_);
    fs::create_directories(temp_);
    tone_ = test_support::make_tone(media_ / "talk.wav", 2.0, 16000);
    subtitle_ = media_ / "talk.srt";
    std::ofstream(subtitle_) << "1\n00:00:00,000 --> 00:00:01,500\nHello there\n";
  }

  void answer_speech(std::size_t words) {
    groq_.answer_with([this, transcript = spoken(words)](const fakes::RecordedRequest& request) {
      return groq_.answer_to(request, transcript);
    });
  }

  // The stalled service is the only one a case's request can wait on.
  std::vector<std::string> environment(Stalled stalled) const {
    return {"TMPDIR=" + temp_.string(), test_support::base_url_entry(http::Service::Gemini, silent_.url()),
            test_support::base_url_entry(http::Service::Groq,
                                         stalled == Stalled::speech ? silent_.url() : groq_.base_url())};
  }

  nlohmann::json group_request(const CancelCase& c) const {
    if (std::string_view(c.task_type).starts_with("transcribe")) {
      return test_support::media_group_request(tone_, test_support::media_entry(c.task_type, tone_, c.options));
    }
    nlohmann::json subtask = {
        {"task_type", c.task_type},
        {"input", {{"type", "subtitle"}, {"srt_path", subtitle_.string()}, {"source", {{"from", "user"}}}}}};
    if (!c.options.is_null()) subtask["options"] = c.options;
    return {{"source_file", subtitle_.string()}, {"source_type", "subtitle"}, {"subtasks", {subtask}}};
  }

  // Starts the group's run and waits until the stalled service holds its request.
  std::string start_stalled_run(test_support::HeadlessSession& app, const CancelCase& c) {
    EXPECT_TRUE(test_support::save_keys(
        app, {{"groq", std::string(kCancelGroqKey)}, {"gemini", std::string(kCancelGeminiKey)}}));
    // Only this run's requests count: an earlier session may have sent the same.
    const std::size_t earlier = silent_.request_count();
    const std::string group_id = app.start_group(group_request(c));
    const auto stalled = [&c, earlier, this] {
      return reached(c.stalled_path, earlier) && (c.also_awaited.empty() || reached(c.also_awaited, earlier));
    };
    EXPECT_TRUE(wait_until(stalled)) << "the run never reached the stalled service";
    return group_id;
  }

  // Starts the run, ends the program's input while the stalled service holds it, and
  // checks that the program exits with its runs ended rather than given up on, leaves no
  // temporary file, and writes the row as interrupted (as it left the database, before
  // another start-up's recovery could see it). The group's id.
  std::string end_input_during_stalled_run(const CancelCase& c) {
    std::string group_id;
    {
      test_support::HeadlessSession app(VEXORANT_BINARY, home_.path(), environment(c.stalled));
      EXPECT_TRUE(app.started());
      group_id = start_stalled_run(app, c);
      EXPECT_EQ(app.finish(), 0) << app.stderr_text();
      EXPECT_EQ(app.stderr_text().find(kRunsOutlivedTheExit), std::string::npos) << app.stderr_text();
      EXPECT_EQ(files_in(temp_), std::vector<fs::path>{});
    }
    EXPECT_EQ(test_support::stored_text(home_.path(),
                                        "SELECT status || ' ' || json_extract(error, '$.code') FROM ai_subtasks"),
              "cancelled INTERRUPTED");
    EXPECT_EQ(test_support::stored_text(home_.path(), "SELECT status FROM ai_task_groups"), "cancelled");
    return group_id;
  }

  // Whether a request whose path holds `path` came after the first `earlier` ones.
  bool reached(std::string_view path, std::size_t earlier = 0) const {
    const std::vector<fakes::RecordedRequest> requests = silent_.requests();
    for (std::size_t i = earlier; i < requests.size(); ++i) {
      if (requests[i].path.find(path) != std::string::npos) return true;
    }
    return false;
  }

  // The run ends on its own thread: its own "ai-subtask:check-next" is the sign. The
  // limit only guards against a run that never ends, so it is the shared ceiling: a loaded
  // machine may take long to wind a run down, and an idle one returns as soon as the sign
  // comes.
  static bool wait_for_run_end(test_support::HeadlessSession& app) {
    return wait_until([&app] {
      app.call("list_ai_task_groups");  // reads the events that came meanwhile
      return std::ranges::any_of(app.events(), [](const nlohmann::json& event) {
        return event["event"] == "ai-subtask:check-next" && event["payload"].contains("completed_subtask_id");
      });
    });
  }

  test_support::TempDir home_;
  fs::path media_ = home_.path() / "media";
  fs::path temp_ = home_.path() / "tmp";
  fs::path tone_;
  fs::path subtitle_;
  fakes::LoopbackServer silent_;
  fakes::TranscriptionFake groq_{fakes::TranscriptionApi::Groq, std::string(kCancelGroqKey)};
  fakes::GeminiFilesFake files_{silent_, std::string(kCancelGeminiKey)};
  fakes::GeminiRestFake rest_{silent_, std::string(kCancelGeminiKey)};
};

TEST_P(CancelHeadlessTest, ACancelMidRunStaysCancelledAndLeavesNothingBehind) {
  const CancelCase& c = GetParam();
  test_support::HeadlessSession app(VEXORANT_BINARY, home_.path(), environment(c.stalled));
  ASSERT_TRUE(app.started());
  const std::vector<fs::path> before = files_in(media_);
  if (c.spoken_words != 2) answer_speech(c.spoken_words);
  if (c.analysis_answered) {
    rest_.script_generate(std::string(kGeminiModel), {fakes::GeminiRestFake::generated(kAnalysisAnswer)});
  }
  if (!c.held_answer.empty()) {
    silent_.fallback([&c](const fakes::RecordedRequest& request) {
      if (request.path.find(c.stalled_path) == std::string::npos) return fakes::Reply::silence();
      return fakes::Reply::event_stream(
          {fakes::Piece{.bytes = fakes::GeminiStreamFake::event(fakes::GeminiStreamFake::chunk(c.held_answer, "STOP")),
                        .held = true}});
    });
  }
  const std::string group_id = start_stalled_run(app, c);

  const std::size_t requests_at_cancel = silent_.request_count();
  const auto asked = std::chrono::steady_clock::now();
  const nlohmann::json cancelled = app.call("cancel_ai_task_group", {{"groupId", group_id}});
  ASSERT_EQ(cancelled.value("ok", false), true) << cancelled.dump();
  if (!c.held_answer.empty()) silent_.release();
  EXPECT_TRUE(wait_for_run_end(app));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kWellBeforeAnyLimit) << "the run waited for its request's limit";
  std::this_thread::sleep_for(500ms);  // time for a late write, event or request to show

  const nlohmann::json group = app.call("get_ai_task_group", {{"groupId", group_id}});
  EXPECT_EQ(group["value"]["data"]["group"]["status"], "cancelled") << group.dump();
  EXPECT_EQ(group["value"]["data"]["subtasks"][0]["status"], "cancelled") << group.dump();
  // The one request a stopped run still sends is the deletion of the cache it made.
  const std::vector<std::string> caches = rest_.created_caches();
  EXPECT_EQ(caches.size(), c.spoken_words >= kChunkedWords ? 1U : 0U);
  EXPECT_EQ(rest_.deleted_caches(), caches);
  const std::vector<fakes::RecordedRequest> requests = silent_.requests();
  for (std::size_t i = requests_at_cancel; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "DELETE") << requests[i].path;
    EXPECT_TRUE(std::ranges::find(caches, requests[i].path.substr(std::string_view("/v1beta/").size())) != caches.end())
        << requests[i].path;
  }
  EXPECT_EQ(requests.size(), requests_at_cancel + caches.size());
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  for (const auto& event : app.events()) {
    EXPECT_NE(event["event"], "ai-subtask:completed");
    EXPECT_NE(event["event"], "ai-subtitles:subtask-completed");
  }
  EXPECT_EQ(files_in(media_), before);
  EXPECT_EQ(files_in(temp_), std::vector<fs::path>{});
}

const nlohmann::json kSpeechOnly = {{"type", "transcribe_with_refine"},
                                    {"refinement_mode", "none"},
                                    {"glossary_mode", "off"},
                                    {"enable_speakers", false}};
const nlohmann::json kTextRefinement = {{"type", "transcribe_with_refine"},
                                        {"refinement_mode", "text"},
                                        {"glossary_mode", "off"},
                                        {"enable_speakers", false}};
const nlohmann::json kGlossaryOnly = {{"type", "transcribe_with_refine"},
                                      {"refinement_mode", "none"},
                                      {"glossary_mode", "15min"},
                                      {"enable_speakers", false}};
const nlohmann::json kTranslate = {{"type", "translate"}, {"target_language", "de"}};
// What a subtask without options of its own runs with: audio refinement after a
// pre-analysis for the glossary.
const nlohmann::json kDefaults = {{"type", "transcribe_with_refine"}};
constexpr std::string_view kMultimodalAnswer = R"([{"start": 0.0, "end": 1.5, "text": "Hello there."}])";
// Recognition stalls while the uploads and the pre-analysis run beside it.
const CancelCase kDefaultsInRecognition{.name = "default options in recognition",
                                        .task_type = "transcribe_with_refine",
                                        .stalled = Stalled::speech,
                                        .options = kDefaults,
                                        .stalled_path = "/audio/transcriptions",
                                        .also_awaited = ":generateContent"};

INSTANTIATE_TEST_SUITE_P(EveryStalledRun, CancelHeadlessTest,
                         ::testing::Values(CancelCase{"translate", "translate", Stalled::gemini, kTranslate},
                                           CancelCase{"transcript", "transcript", Stalled::gemini, nullptr},
                                           CancelCase{"transcribe", "transcribe", Stalled::speech, nullptr},
                                           CancelCase{"transcribe and refine in recognition", "transcribe_with_refine",
                                                      Stalled::speech, kSpeechOnly},
                                           CancelCase{"transcribe and refine in pre-analysis", "transcribe_with_refine",
                                                      Stalled::gemini, kGlossaryOnly, ":generateContent"},
                                           CancelCase{"transcribe and refine in refinement", "transcribe_with_refine",
                                                      Stalled::gemini, kTextRefinement},
                                           CancelCase{"transcribe and refine in saving", "transcribe_with_refine",
                                                      Stalled::gemini, kTextRefinement, ":streamGenerateContent",
                                                      R"([{"word_start": 0, "word_end": 1, "text": "Hello there."}])"},
                                           CancelCase{.name = "chunked refinement over a context cache",
                                                      .task_type = "transcribe_with_refine",
                                                      .stalled = Stalled::gemini,
                                                      .options = kTextRefinement,
                                                      .stalled_path = ":streamGenerateContent",
                                                      .spoken_words = kChunkedWords},
                                           kDefaultsInRecognition,
                                           CancelCase{.name = "default options in pre-analysis",
                                                      .task_type = "transcribe_with_refine",
                                                      .stalled = Stalled::gemini,
                                                      .options = kDefaults,
                                                      .stalled_path = ":generateContent"},
                                           CancelCase{.name = "default options in refinement",
                                                      .task_type = "transcribe_with_refine",
                                                      .stalled = Stalled::gemini,
                                                      .options = kDefaults,
                                                      .stalled_path = ":streamGenerateContent",
                                                      .analysis_answered = true},
                                           CancelCase{.name = "default options in saving",
                                                      .task_type = "transcribe_with_refine",
                                                      .stalled = Stalled::gemini,
                                                      .options = kDefaults,
                                                      .stalled_path = ":streamGenerateContent",
                                                      .held_answer = kMultimodalAnswer,
                                                      .analysis_answered = true}),
                         test_support::CaseName{});

// Deleting the group of a stalled run ends its request at once: the run's end comes
// long before the request's limit, and nothing is asked or written after the delete.
TEST_F(CancelHeadlessTest, ADeleteEndsAStalledRunAtOnce) {
  const CancelCase c{"translate", "translate", Stalled::gemini, kTranslate};
  test_support::HeadlessSession app(VEXORANT_BINARY, home_.path(), environment(c.stalled));
  ASSERT_TRUE(app.started());
  const std::vector<fs::path> before = files_in(media_);
  const std::string group_id = start_stalled_run(app, c);
  const std::size_t requests_at_delete = silent_.request_count();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(app.call("delete_ai_task_group", {{"groupId", group_id}}).value("ok", false), true);
  EXPECT_TRUE(wait_for_run_end(app));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kWellBeforeAnyLimit) << "the run waited for its request's limit";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(silent_.request_count(), requests_at_delete);
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  EXPECT_EQ(files_in(media_), before);
  EXPECT_EQ(files_in(temp_), std::vector<fs::path>{});
}

// A run whose stage a delete cuts short ends as the failure of a deleted subtask does:
// its writes match no row, and the page is told of the failure with the stage's text.
TEST_F(CancelHeadlessTest, ADeleteTellsTheFailureOfTheStageItCutShort) {
  const CancelCase& c = kDefaultsInRecognition;
  test_support::HeadlessSession app(VEXORANT_BINARY, home_.path(), environment(c.stalled));
  ASSERT_TRUE(app.started());
  const std::string group_id = start_stalled_run(app, c);
  const std::string subtask_id =
      app.call("get_ai_task_group", {{"groupId", group_id}})["value"]["data"]["subtasks"][0].value("id", "");
  ASSERT_EQ(app.call("delete_ai_task_group", {{"groupId", group_id}}).value("ok", false), true);
  EXPECT_TRUE(wait_for_run_end(app));
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  std::vector<std::string> told;
  for (const auto& event : app.events()) {
    const std::string name = event["event"];
    if (name != "ai-subtask:failed" && name != "ai-subtitles:subtask-failed") continue;
    EXPECT_EQ(event["payload"].value("subtask_id", ""), subtask_id);
    const nlohmann::json& error = event["payload"]["error"];
    EXPECT_EQ(error.is_string() ? error.get<std::string>() : error.value("message", ""),
              "Whisper transcription failed: Cancelled")
        << event.dump();
    told.push_back(name);
  }
  EXPECT_EQ(told, (std::vector<std::string>{"ai-subtitles:subtask-failed", "ai-subtask:failed"}));
  EXPECT_EQ(test_support::stored_text(home_.path(), "SELECT 'rows: ' || count(*) FROM ai_subtasks"), "rows: 0");
  EXPECT_EQ(files_in(temp_), std::vector<fs::path>{});
}

// A burn-in cancelled while ffmpeg renders: the render stops, its partial video and its
// temporary folder go, and the subtask and group stay cancelled.
TEST_F(CancelHeadlessTest, ABurnInCancelledWhileRenderingLeavesNoVideo) {
  const fs::path video = media_ / "clip.mp4";
  test_support::make_media({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=60", "-c:v", "libx264",
                            "-preset", "ultrafast", video.string()});
  test_support::HeadlessSession app(VEXORANT_BINARY, home_.path(), environment(Stalled::gemini));
  ASSERT_TRUE(app.started());
  const std::vector<fs::path> before = files_in(media_);
  const std::string group_id = app.start_group(test_support::burn_in_group_request(video, subtitle_));
  ASSERT_FALSE(group_id.empty());
  const auto rendering = [&app] {
    for (const auto& event : app.events()) {
      if (event["event"] == "ai-subtask:progress" && event["payload"]["phase"] == "rendering") return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until([&] {
    app.call("list_ai_task_groups");  // reads the events that came meanwhile
    return rendering();
  }));

  ASSERT_EQ(app.call("cancel_ai_task_group", {{"groupId", group_id}}).value("ok", false), true);
  EXPECT_TRUE(wait_for_run_end(app));
  std::this_thread::sleep_for(500ms);
  const nlohmann::json group = app.call("get_ai_task_group", {{"groupId", group_id}});
  EXPECT_EQ(group["value"]["data"]["group"]["status"], "cancelled") << group.dump();
  EXPECT_EQ(group["value"]["data"]["subtasks"][0]["status"], "cancelled") << group.dump();
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  EXPECT_EQ(files_in(media_), before);
  EXPECT_EQ(files_in(temp_), std::vector<fs::path>{});
}

// Closing the host's input while a run waits on a silent service: the run is cancelled,
// its temporary files go and the program exits well before any time-out could fire. The
// rows then read as the user expects of work the closing program stopped, "cancelled" as
// interrupted (not "processing" with nobody running it), and the next start retries it.
TEST_F(CancelHeadlessTest, TheEndOfInputStopsAStalledRunAndLeavesItRetryable) {
  const CancelCase c{"transcribe", "transcribe", Stalled::speech, nullptr};
  const std::string group_id = end_input_during_stalled_run(c);

  test_support::HeadlessSession again(VEXORANT_BINARY, home_.path(), environment(Stalled::gemini));
  ASSERT_TRUE(again.started());
  const nlohmann::json retried = again.call_when_database_ready(
      "retry_ai_subtask", {{"subtaskId", test_support::stored_text(home_.path(), "SELECT id FROM ai_subtasks")}});
  ASSERT_EQ(retried["value"].value("success", false), true) << retried.dump();
  const nlohmann::json group = again.call_until_group_status(group_id, {"completed", "failed"});
  EXPECT_EQ(group["value"]["data"]["subtasks"][0]["status"], "completed") << group.dump();
  ASSERT_EQ(again.finish(), 0) << again.stderr_text();
}

// A stop signal while a transcription waits on a silent speech service and a burn-in
// renders beside it: the program ends as at the end of its input, its runs ended rather
// than given up on, with the signal's conventional status; every row reads "cancelled",
// no temporary is left in TMPDIR or beside the video, and no child outlives it.
TEST_F(CancelHeadlessTest, AStopSignalEndsTheProgramAsTheEndOfInputDoes) {
  const fs::path video = media_ / "clip.mp4";
  test_support::make_media({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=60", "-c:v", "libx264",
                            "-preset", "ultrafast", video.string()});
  const std::vector<fs::path> before = files_in(media_);
  const CancelCase stalled{"transcribe", "transcribe", Stalled::speech, nullptr};
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path data_home = home_.path() / ("signal-" + std::to_string(signal));
    // The children the program leaves come to this process, which reads how they ended.
    const test_support::OrphanAdoption adoption;
    test_support::HeadlessSession app(VEXORANT_BINARY, data_home, environment(Stalled::speech));
    ASSERT_TRUE(app.started());
    start_stalled_run(app, stalled);
    ASSERT_FALSE(app.start_group(test_support::burn_in_group_request(video, subtitle_)).empty());
    std::optional<pid_t> render;
    wait_until([&] { return (render = test_support::child_running(app.pid(), "libx264")).has_value(); });
    ASSERT_TRUE(render.has_value()) << "no render started";
    const std::vector<pid_t> children = test_support::running_children(app.pid());

    EXPECT_EQ(app.end_with_signal(signal), 128 + signal) << app.stderr_text();
    // The exit's own wait for the runs saw them end rather than giving up on them.
    EXPECT_EQ(app.stderr_text().find(kRunsOutlivedTheExit), std::string::npos) << app.stderr_text();
    for (const pid_t child : children) {
      EXPECT_TRUE(test_support::ended_with_its_program(child)) << "child " << child << " outlived the program";
    }
    EXPECT_EQ(
        test_support::stored_text(data_home, "SELECT group_concat(status, ' ') FROM (SELECT status FROM ai_subtasks)"),
        "cancelled cancelled");
    EXPECT_EQ(test_support::stored_text(data_home,
                                        "SELECT group_concat(status, ' ') FROM (SELECT status FROM ai_task_groups)"),
              "cancelled cancelled");
    EXPECT_EQ(files_in(media_), before);
    EXPECT_EQ(files_in(temp_), std::vector<fs::path>{});
  }
}

// The same on the default road: the recognition that the exit stopped beside the uploads
// and the pre-analysis is the exit's cancel, not a failed transcription.
TEST_F(CancelHeadlessTest, TheEndOfInputLeavesAPipelineOnTheDefaultRoadInterrupted) {
  end_input_during_stalled_run(kDefaultsInRecognition);
}

// The transcript command runs outside the scheduler, yet the end of input stops it as it
// stops a run: its request to the silent service ends, the program exits long before that
// request's limit would have ended it, and neither a transcript nor a temporary file is
// left.
TEST_F(CancelHeadlessTest, TheEndOfInputStopsAStalledTranscriptCommandAndExits) {
  const fs::path verbose = media_ / "talk.verbose.json";
  std::ofstream(verbose) << R"({"segments": [{"start": 0.0, "end": 1.5, "text": "Hello there"}]})";
  test_support::HeadlessSession app(VEXORANT_BINARY, home_.path(), environment(Stalled::gemini));
  ASSERT_TRUE(app.started());
  const std::vector<fs::path> before = files_in(media_);
  ASSERT_TRUE(test_support::save_keys(app, {{"gemini", std::string(kCancelGeminiKey)}}));
  app.send("generate_transcript", {{"req", {{"verbose_json_path", verbose.string()}}}});
  ASSERT_TRUE(silent_.wait_for_requests(1, kLoadedCeiling)) << "the command never reached the stalled service";

  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  // A command deaf to the stop would hold the exit until its request's idle limit.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, kWellBeforeAnyLimit);
  EXPECT_EQ(silent_.request_count(), 1U);
  EXPECT_EQ(files_in(media_), before);
  EXPECT_EQ(files_in(temp_), std::vector<fs::path>{});
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
