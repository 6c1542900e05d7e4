// Concurrent chunk transcription against the loopback Groq fake, reporting through a real
// run context: the bound on requests in flight, the entries and reports, and cancellation.
#include "commands/transcription_core/concurrent_transcription.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>

#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "run_context_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/provider_hosts.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::Reply;
using fakes::TranscriptionApi;
using fakes::TranscriptionFake;
using test_support::LogCapture;

// The fake and the calls made by start() are both given this key, so the two agree on it.
constexpr std::string_view kConcurrentKey = "gsk_concurrent";

// The chunk number in a chunk file's name ("chunk_<n>.mp3").
std::size_t chunk_number(const fakes::RecordedRequest& request) {
  const std::string name = request.parts().at(0).file_name.value_or("");
  // For "chunk_12.mp3" the text after the underscore is "12.mp3", and stoul stops at the dot and
  // gives 12. A request without a file name ends in an exception from stoul, since there is no
  // digit to read.
  return std::stoul(name.substr(name.find('_') + 1));
}

// The number is part of the text, so a test can tell which chunk an entry's transcript was made
// for.
fakes::Transcript said(std::size_t chunk) {
  const std::string text = " chunk " + std::to_string(chunk);
  return {.text = text, .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.0, text}}};
}

// The fake answers on threads of its own while the transcription runs on the thread made by
// start(), so the test thread is free to wait, cancel and release. What the reply handler shares
// with the test thread, arrivals_ and released_, is read and written under mutex_.
class ConcurrentTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(groq_.started());
    test_support::point_at(env_, groq_);
    tone_ = test_support::make_tone(dir_.path() / "tone.mp3", 0.5, 16000);
    // The capture is one instance shared by the tests, so lines left by an earlier test would
    // otherwise be counted in this one.
    LogCapture::instance().clear();
  }

  // Only the records say that a chunk is 300 seconds long: chunk 2 spans 600 to 900, while its
  // file is a copy of the half-second tone. A copy that is already there is kept, so a second call
  // in one test does not fail.
  std::vector<ChunkAudioFile> chunks(std::size_t count) const {
    std::vector<ChunkAudioFile> out;
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path path = dir_.path() / ("chunk_" + std::to_string(i) + ".mp3");
      if (!fs::exists(path)) fs::copy_file(tone_, path);
      out.push_back({path, AudioChunk{i, 300.0 * static_cast<double>(i), 300.0 * static_cast<double>(i + 1)}});
    }
    return out;
  }

  // Every chunk is answered with its own transcript, the body held until released.
  void answer_held() {
    groq_.answer_with([this](const fakes::RecordedRequest& request) {
      const std::size_t chunk = chunk_number(request);
      {
        // The release count is stored together with the arrival under one lock, so the pair shows
        // how many replies had been let go when this request came in.
        std::lock_guard lock(mutex_);
        arrivals_.push_back({chunk, released_});
      }
      arrived_.notify_all();
      Reply reply = groq_.answer_to(request, said(chunk));
      // Holding the first piece of the body keeps the request in flight until release() lets it
      // go, which is what makes the bound observable.
      reply.body.front().held = true;
      return reply;
    });
  }
  // Waits until the fake has answered `count` requests (its record of a request comes
  // before the answer is made).
  bool wait_for_arrivals(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The lock is given up during the wait, so the handler can add its arrival. If the ceiling
    // passes first, the result is whether enough had come by then, so callers assert on it.
    return arrived_.wait_for(lock, test_support::kLoadedCeiling, [&] { return arrivals_.size() >= count; });
  }
  void release(std::size_t count) {
    {
      // Counted before the server lets a reply go: a request that starts because of that reply
      // then finds the release already counted. In the other order it could be recorded with 0
      // releases.
      std::lock_guard lock(mutex_);
      released_ += count;
    }
    groq_.server().release(count);
  }

  std::future<std::vector<ChunkTranscriptionEntry>> start(std::vector<ChunkAudioFile> files,
                                                          TranscriptionConfig config) {
    // The call runs on its own thread because it cannot end while replies are held, and the test
    // thread has to release them. The files are moved into the task, which therefore does not
    // depend on the caller's vector.
    return std::async(std::launch::async, [this, files = std::move(files), config] {
      return transcribe_chunks_concurrently(files, std::string(kConcurrentKey),
                                            parse_speech_model("groq:whisper-large-v3"), std::nullopt, std::nullopt,
                                            config, client_, run_.context(), RetryTiming{&sleeper_, &clock_});
    });
  }

  test_support::TempDir dir_;
  fakes::ScopedEnv env_;
  TranscriptionFake groq_{TranscriptionApi::Groq, std::string(kConcurrentKey)};
  std::shared_ptr<const http::Client> client_ = std::make_shared<const http::Client>(build_speech_client().value());
  // Declared before the sleeper that points to it, so it is also destroyed after it.
  runtime::ManualClock clock_;
  runtime::ManualSleeper sleeper_{&clock_};
  testing::RunContextFixture run_;
  fs::path tone_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::size_t, std::size_t>> arrivals_;  // (chunk, releases made before it arrived)
  std::size_t released_ = 0;
};

TEST_F(ConcurrentTranscriptionTest, NoChunksNoRequestsNoReports) {
  EXPECT_TRUE(start({}, TranscriptionConfig{}).get().empty());
  EXPECT_TRUE(groq_.requests().empty());
  EXPECT_TRUE(run_.events().empty());
}

// The default configuration is expected to allow three requests at once. With nothing released,
// fewer than three would fail the first wait, and a fourth that came too early would be recorded
// with 0 releases.
TEST_F(ConcurrentTranscriptionTest, AtMostMaxConcurrentRequestsAreInFlight) {
  answer_held();
  auto running = start(chunks(4), TranscriptionConfig{});
  ASSERT_TRUE(wait_for_arrivals(3));
  release(1);
  ASSERT_TRUE(wait_for_arrivals(4));
  release(3);
  const auto entries = running.get();

  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(arrivals_.size(), 4u);
    // A set, because the first three run side by side and may arrive in any order.
    std::set<std::size_t> first_three;
    for (std::size_t i = 0; i < 3; ++i) {
      first_three.insert(arrivals_[i].first);
      EXPECT_EQ(arrivals_[i].second, 0u);
    }
    EXPECT_EQ(first_three, (std::set<std::size_t>{0, 1, 2}));
    // The fourth chunk started only after one of the first three had ended.
    EXPECT_EQ(arrivals_[3].first, 3u);
    EXPECT_GE(arrivals_[3].second, 1u);
  }

  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].chunk_index, i);
    ASSERT_TRUE(entries[i].outcome.has_value());
    EXPECT_EQ(entries[i].outcome->text, " chunk " + std::to_string(i));
  }

  const auto reports = run_.progress();
  ASSERT_EQ(reports.size(), 4u);
  std::uint64_t previous = 0;
  for (const auto& report : reports) {
    EXPECT_EQ(report["phase"], "transcribing");
    EXPECT_EQ(report["phase_label"], "phases.transcribing");
    EXPECT_EQ(report["total_steps"], 4);
    const std::uint64_t done = report["current_step"].get<std::uint64_t>();
    // Chunks end in no fixed order, so the test asks only that the count never goes back.
    EXPECT_GE(done, previous);
    EXPECT_EQ(report["message"], "Transcribing (" + std::to_string(done) + "/4)");
    // The chunks fill the span from 0.2 to 0.9 of the whole run: one of four done gives 0.2 + 0.7
    // * 0.25 = 0.375.
    EXPECT_FLOAT_EQ(report["progress"].get<float>(), 0.2F + 0.7F * (static_cast<float>(done) / 4.0F));
    previous = done;
  }
  EXPECT_EQ(reports.back()["current_step"], 4);
  EXPECT_EQ(reports.back()["progress"].get<float>(), 0.9F);
}

TEST_F(ConcurrentTranscriptionTest, AFailedChunkKeepsItsErrorAndStillCounts) {
  groq_.answer_with([this](const fakes::RecordedRequest& request) {
    if (chunk_number(request) == 1)
      return TranscriptionFake::error(400, "file is empty", "invalid_request_error", std::nullopt);
    return groq_.answer_to(request, said(chunk_number(request)));
  });
  const auto entries = start(chunks(3), TranscriptionConfig{}).get();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].outcome.has_value());
  // The expected text has the status and the error code, but not the provider's own message, "file
  // is empty".
  EXPECT_EQ(entries[1].outcome.error(),
            "API error (400 Bad Request): http_status=400 error_code=invalid_request_error");
  EXPECT_TRUE(entries[2].outcome.has_value());
  const auto reports = run_.progress();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.back()["message"], "Transcribing (3/3)");
}

// Each reply's times are held within its own chunk's audio, so a chunk cannot speak past
// its end into the next one, and come back in order of start.
TEST_F(ConcurrentTranscriptionTest, EachReplysTimesAreHeldWithinItsChunk) {
  // Both faults are in each list, with the later item first: one ends far beyond any chunk, the
  // other starts before zero. The expected order therefore needs sorting as well as clamping.
  const fakes::Transcript bad{
      .text = " late early",
      .segments = std::vector<fakes::SpokenSegment>{{250.0, 1e16, " late"}, {-5.0, 1.0, " early"}},
      .words = std::vector<fakes::SpokenWord>{{" late", 250.0, 1e16}, {" early", -5.0, 1.0}}};
  groq_.answer_with([&](const fakes::RecordedRequest& request) { return groq_.answer_to(request, bad); });
  std::vector<ChunkAudioFile> files = chunks(2);
  // Chunk 1 starts at 300, so it is now 120 seconds long.
  files[1].chunk.end = 420.0;  // a short last chunk
  const auto entries = start(files, TranscriptionConfig{}).get();

  ASSERT_EQ(entries.size(), 2u);
  const double lengths[] = {300.0, 120.0};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(entries[i].outcome.has_value()) << entries[i].outcome.error();
    // Times count from the chunk's own start. In chunk 0 the late item becomes 250 to 300; in
    // chunk 1 it starts past the end too and shrinks to 120 to 120, yet is kept.
    const double late = std::min(250.0, lengths[i]);
    EXPECT_EQ(entries[i].outcome->words,
              (std::vector<model::WhisperWord>{{0.0, 1.0, " early"}, {late, lengths[i], " late"}}));
    EXPECT_EQ(entries[i].outcome->segments,
              (std::vector<model::WhisperSegment>{{0.0, 1.0, " early"}, {late, lengths[i], " late"}}));
  }
  auto lines = LogCapture::instance().lines(log_target);
  // The two chunks run at the same time and may log in either order. The 4 in each line is two
  // words and two segments.
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN [Sub:Transcribe] Chunk 0: 4 words or segments with times reversed or outside "
                       "0-300.000s mended",
                       "WARN [Sub:Transcribe] Chunk 1: 4 words or segments with times reversed or outside "
                       "0-120.000s mended"}));
}

TEST_F(ConcurrentTranscriptionTest, ACancelBeforeTheStartStartsNothing) {
  groq_.answer_with([this](const fakes::RecordedRequest& request) { return groq_.answer_to(request, said(0)); });
  // Cancelled before the call, so the result is an empty list, not three entries with errors.
  run_.cancel();
  EXPECT_TRUE(start(chunks(3), TranscriptionConfig{}).get().empty());
  EXPECT_TRUE(groq_.requests().empty());
  EXPECT_TRUE(run_.progress().empty());
  EXPECT_EQ(LogCapture::instance().lines(log_target),
            std::vector<std::string>{"INFO [Sub:Concurrent] Cancellation detected, stopping chunk processing"});
}

TEST_F(ConcurrentTranscriptionTest, ACancelStopsStartingButStartedChunksFinish) {
  answer_held();
  TranscriptionConfig config;
  config.max_concurrent = 2;
  auto running = start(chunks(5), config);
  ASSERT_TRUE(wait_for_arrivals(2));
  // The cancel has to come before the release: a reply that ended first would free a place, and a
  // third chunk could start.
  run_.cancel();
  release(2);
  const auto entries = running.get();

  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].chunk_index, 0u);
  EXPECT_EQ(entries[1].chunk_index, 1u);
  EXPECT_EQ(groq_.requests().size(), 2u);
  const auto reports = run_.progress();
  ASSERT_EQ(reports.size(), 2u);
  // The total stays at the five chunks asked for, though only two ran.
  for (const auto& report : reports) EXPECT_EQ(report["total_steps"], 5);
  // Whether the loop saw the cancel before or after waiting for a permit depends on
  // where it was when the signal came; either way it stopped there.
  const auto lines = LogCapture::instance().lines(log_target);
  const bool before =
      std::ranges::count(lines, "INFO [Sub:Concurrent] Cancellation detected, stopping chunk processing");
  const bool after = std::ranges::count(lines, "INFO [Sub:Concurrent] Cancellation detected after acquiring permit");
  // The counts became bools, so this holds when just one of the two messages was logged.
  EXPECT_NE(before, after) << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
