// The speech-to-text request of one chunk against loopback fakes of Groq and OpenAI:
// the form on the wire, the reply read back, and the retry decisions for the providers'
// real failure replies, with waits taken by a manual sleeper.
#include "commands/transcription_core/chunk_request.hpp"

#include <gtest/gtest.h>

#include <future>

#include "commands/error_handling/retry_delay.hpp"
#include "commands/transcription_core/log_excerpt.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/provider_error_code.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "fakes/closed_port.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/memory_peak.hpp"
#include "support/provider_hosts.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using fakes::TranscriptionApi;
using fakes::TranscriptionFake;
using test_support::LogCapture;

// Both fakes are built with this key and the requests send it, and the logging test searches
// errors and log records for it.
constexpr std::string_view kChunkKey = "gsk_live_5ecret";

// The leading spaces are deliberate test data: they must come back untrimmed. The fake's words are
// written as text, start, end, whereas model::WhisperWord takes start, end, text.
fakes::Transcript hello() {
  return {.text = " Hello there.",
          .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, " Hello there."}},
          .words = std::vector<fakes::SpokenWord>{{"Hello", 0.1, 0.6}, {"there.", 0.7, 1.4}},
          .language = "english",
          .duration = 1.5};
}

// Holds a fake for each provider, one audio chunk and a manual clock and sleeper, so retries that
// would wait many seconds finish at once. Tests that need separate counts build their own fake or
// sleeper and call transcribe_chunk directly.
class ChunkRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a fake
    // that did not start.
    ASSERT_TRUE(groq_.started() && openai_.started());
    test_support::point_at(env_, groq_, openai_);
    chunk_ = test_support::make_tone(dir_.path() / "vexorant_transcribe_chunk_0_x.mp3", 1.0, 16000);
    // Comes last, so lines logged during setup do not reach the exact log comparisons.
    LogCapture::instance().clear();
  }

  // Sends the current chunk_ with the current config_, so a test changes either member before
  // calling. Waits collect in sleeper_ over all calls within one test.
  std::expected<model::WhisperVerboseJson, std::string> send(const std::string& identifier,
                                                             std::optional<std::string> language = std::nullopt,
                                                             std::optional<std::string> prompt = std::nullopt) {
    return transcribe_chunk(client_, chunk_, std::string(kChunkKey), parse_speech_model(identifier), language, prompt,
                            config_, RetryTiming{&sleeper_, &clock_});
  }

  // The transcription lines of the log, without the provider's warning lines.
  std::vector<std::string> retry_log() const {
    std::vector<std::string> lines;
    for (auto& line : LogCapture::instance().lines(log_target)) {
      if (line.find("[Sub:Retry]") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // Counterpart of retry_log() for the provider's warnings. Both kinds share one log target and
  // are told apart by their tag, so a new tag would escape both filters.
  std::vector<std::string> provider_log() const {
    std::vector<std::string> lines;
    for (auto& line : LogCapture::instance().lines(log_target)) {
      if (line.find("[Sub:Transcribe]") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::vector<std::chrono::milliseconds> out;
    for (auto wait : sleeper_.waits()) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    return out;
  }

  test_support::TempDir dir_;
  fakes::ScopedEnv env_;
  TranscriptionFake groq_{TranscriptionApi::Groq, std::string(kChunkKey)};
  TranscriptionFake openai_{TranscriptionApi::OpenAi, std::string(kChunkKey)};
  // value() throws if the client cannot be built, which fails the test before its body runs. The
  // client exists before SetUp sets the provider addresses.
  http::Client client_ = build_speech_client().value();
  TranscriptionConfig config_;
  runtime::ManualClock clock_;
  // Takes the address of clock_, so the clock must be declared before it and outlive it.
  runtime::ManualSleeper sleeper_{&clock_};
  fs::path chunk_;
};

// One request form to check. text_parts lists just the optional parts; the file, the model and the
// parts common to all cases are added by the test.
struct FormCase {
  const char* name;
  const char* identifier;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::vector<std::pair<std::string, std::string>> text_parts;  // after "file"
};

TEST_F(ChunkRequestTest, SendsTheFormInOrderAndReturnsTheReplyUnchanged) {
  // A vector of pairs, not a map, because timestamp_granularities[] occurs twice and the order of
  // the parts is checked.
  const std::vector<std::pair<std::string, std::string>> base = {{"response_format", "verbose_json"},
                                                                 {"timestamp_granularities[]", "word"},
                                                                 {"timestamp_granularities[]", "segment"}};
  const FormCase cases[] = {
      {"GroqWithoutLanguageOrPrompt", "groq:whisper-large-v3-turbo", std::nullopt, std::nullopt, {}},
      {"EmptyLanguageAndPromptAreLeftOut", "groq:whisper-large-v3", "", "", {}},
      {"OpenAiWithBoth",
       "openai:whisper-1",
       "zh",
       "以下是普通话的句子。",
       {{"language", "zh"}, {"prompt", "以下是普通话的句子。"}}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeechModelChoice choice = parse_speech_model(c.identifier);
    TranscriptionFake& fake = choice.is_openai ? openai_ : groq_;
    // Answers each request with the same transcript through a handler instead of a script. The
    // captured reference stays valid because both fakes are fixture members.
    fake.answer_with([&fake](const fakes::RecordedRequest& request) { return fake.answer_to(request, hello()); });
    // The Groq fake serves two of the cases and keeps its earlier requests, so each case checks
    // for exactly one more instead of a fixed total.
    const std::size_t before = fake.requests().size();

    auto reply = send(c.identifier, c.language, c.prompt);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->text, " Hello there.");
    EXPECT_EQ(reply->language, "english");
    EXPECT_EQ(reply->segments, (std::vector<model::WhisperSegment>{{0.0, 1.5, " Hello there."}}));
    EXPECT_EQ(reply->words, (std::vector<model::WhisperWord>{{0.1, 0.6, "Hello"}, {0.7, 1.4, "there."}}));

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const fakes::RecordedRequest& request = requests.back();
    EXPECT_EQ(request.path, fake.path());
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kChunkKey));
    EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0 Vexorant/1.0");
    const auto parts = request.parts();
    // Five parts are fixed: the file, the model, the response format and two granularities.
    // Language and prompt make seven, while empty strings add nothing, just like absent values.
    ASSERT_EQ(parts.size(), 5 + c.text_parts.size());
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].file_name, "vexorant_transcribe_chunk_0_x.mp3");
    // The declared type is audio/m4a even for this .mp3 chunk; it does not follow the file's
    // extension.
    EXPECT_EQ(parts[0].content_type, "audio/m4a");
    EXPECT_EQ(parts[0].data, test_support::file_text(chunk_));
    std::vector<std::pair<std::string, std::string>> expected = {{"model", choice.model}};
    expected.insert(expected.end(), base.begin(), base.end());
    expected.insert(expected.end(), c.text_parts.begin(), c.text_parts.end());
    // Starts after the file part, so part i is matched with expected[i - 1].
    for (std::size_t i = 1; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, expected[i - 1].first);
      EXPECT_EQ(parts[i].data, expected[i - 1].second);
      EXPECT_EQ(parts[i].content_type, std::nullopt);
      EXPECT_EQ(parts[i].file_name, std::nullopt);
    }
  }
  // A first attempt that succeeds writes no retry line; the success line appears only after a
  // failed attempt.
  EXPECT_TRUE(retry_log().empty());
  EXPECT_TRUE(sleeper_.waits().empty());
}

TEST_F(ChunkRequestTest, AFileNameThatIsNotUtf8GoesAsAudioM4a) {
  // These two bytes can stand in a file name on Linux but are not valid UTF-8, so the name cannot
  // be sent as text in the form.
  const fs::path odd = dir_.path() / "\xFF\xFE.mp3";
  fs::copy_file(chunk_, odd);
  chunk_ = odd;
  groq_.script({groq_.transcript(hello())});
  ASSERT_TRUE(send("groq:whisper-large-v3-turbo").has_value());
  // The whole name is replaced, extension included: the .mp3 ending is lost as well.
  EXPECT_EQ(groq_.requests().at(0).parts().at(0).file_name, "audio.m4a");
}

// The waits a policy allows before attempt n + 1: the base, give or take a fifth.
void expect_wait(std::chrono::milliseconds wait, std::uint64_t base_ms) {
  // For a base of 10,000 ms the jitter is 2,000, so waits from 8,000 up to but not including
  // 12,000 pass.
  const auto jitter = static_cast<std::int64_t>(base_ms / 5);
  EXPECT_GE(wait.count(), static_cast<std::int64_t>(base_ms) - jitter);
  // The upper bound is exclusive. At least 1 is added because a base under 5 ms has a jitter of 0,
  // and the range would otherwise be empty.
  EXPECT_LT(wait.count(), static_cast<std::int64_t>(base_ms) + std::max<std::int64_t>(jitter, 1));
}

// A conditional retry waits a fixed 3 s, which its log line does not show.
constexpr std::uint64_t kConditionalWait = 0;

// One run of the retry loop. When replies holds fewer entries than requests, the last one is
// served again: a single 503 reply answers all four attempts. In each row the number of requests
// is one more than the number of waits.
struct FailureCase {
  const char* name;
  std::vector<Reply> replies;
  std::uint32_t max_retries;
  bool succeeds;
  std::size_t requests;
  std::string error;                   // the returned text, when the call fails
  std::vector<std::string> retry_log;  // "{wait}" stands for the printed wait, in order
  std::vector<std::uint64_t> wait_bases_ms;
};

// Retry lines cut the error to 80 bytes plus an ellipsis, while the final line allows more. The
// 503 text has 85 bytes, so it is cut in the attempt lines and whole in the last one.
std::string x80(const std::string& text) { return truncate_with_ellipsis(text, 80); }

TEST_F(ChunkRequestTest, FailedAttemptsAreRepeatedAsTheClassifierDecides) {
  using E = TranscriptionFake;
  // Without a code the error type takes its place, which is why the expected text below says
  // error_code=internal_server_error.
  const Reply unavailable = E::error(503, "Service Unavailable", "internal_server_error", std::nullopt);
  const Reply recitation = E::error(409, "blocked", "gemini_recitation", std::nullopt);
  // The returned text consists of the status and the error code; the provider's own message, here
  // Service Unavailable as sent in the body, is not copied from the reply.
  const std::string e503 = "API error (503 Service Unavailable): http_status=503 error_code=internal_server_error";
  const std::string e500 = "API error (500 Internal Server Error): http_status=500 error_code=internal_server_error";
  const std::string e401 = "API error (401 Unauthorized): http_status=401 error_code=invalid_api_key";
  const std::string e429 = "API error (429 Too Many Requests): http_status=429 error_code=rate_limit_exceeded";
  const std::string quota = "API error (429 Too Many Requests): http_status=429 error_code=insufficient_quota";
  const std::string e404 = "API error (404 Not Found): http_status=404 error_code=model_not_found";
  const std::string e409 = "API error (409 Conflict): http_status=409 error_code=gemini_recitation";
  const std::string unreadable = "Failed to parse API response: error decoding response body";
  const std::string recite = "Recitation issue detected; retrying with adjusted parameters";
  Reply cut_body = groq_.transcript(hello());
  // The body breaks off after the reply has begun. That counts as an unreadable reply and is
  // permanent, unlike a connection that fails before any reply, which is retried.
  cut_body.ending = fakes::Ending::Cut;
  // The waits depend on the kind of failure: 503 grows by 10 s per attempt, 429 starts at 5 s and
  // grows by half. A conditional failure gets one retry and gives up on the second attempt. All
  // kinds share one attempt counter, so a 503 that follows a conditional retry is attempt 2 and
  // waits 20 s, not 10 s.
  const FailureCase cases[] = {
      {"UnauthorizedIsPermanent",
       {E::error(401, "Invalid API Key", "invalid_request_error", "invalid_api_key")},
       3,
       false,
       1,
       e401,
       {"ERROR [Sub:Retry] ✗ Permanent error (non-retryable) | Code: UNAUTHORIZED | Message: Invalid API key | "
        "Error: " +
        e401},
       {}},
      {"FourUnavailableRepliesExhaustTheRetries",
       {unavailable},
       3,
       false,
       4,
       e503,
       {"WARN [Sub:Retry] Attempt 1/4 failed (retryable) | Error: " + x80(e503) + " | Retrying in {wait}",
        "WARN [Sub:Retry] Attempt 2/4 failed (retryable) | Error: " + x80(e503) + " | Retrying in {wait}",
        "WARN [Sub:Retry] Attempt 3/4 failed (retryable) | Error: " + x80(e503) + " | Retrying in {wait}",
        "ERROR [Sub:Retry] ✗ Chunk failed after 4 attempts | Last error: " + e503},
       {10'000, 20'000, 30'000}},
      {"RateLimitedThenServed",
       {E::rate_limited(7), E::rate_limited(7), groq_.transcript(hello())},
       3,
       true,
       3,
       "",
       {"WARN [Sub:Retry] Attempt 1/4 failed (retryable) | Error: " + x80(e429) + " | Retrying in {wait}",
        "WARN [Sub:Retry] Attempt 2/4 failed (retryable) | Error: " + x80(e429) + " | Retrying in {wait}",
        "INFO [Sub:Retry] ✓ Chunk succeeded on attempt 3/4"},
       {5'000, 7'500}},
      {"AnExhaustedQuotaIsPermanent",
       {E::quota_exhausted()},
       3,
       false,
       1,
       quota,
       {"ERROR [Sub:Retry] ✗ Permanent error (non-retryable) | Code: QUOTA_EXCEEDED | Message: API quota exhausted | "
        "Error: " +
        x80(quota)},
       {}},
      {"NoRetriesAllowed",
       {E::error(500, "Internal Server Error", "internal_server_error", std::nullopt)},
       0,
       false,
       1,
       e500,
       {"ERROR [Sub:Retry] ✗ Chunk failed after 1 attempts | Last error: " + e500},
       {}},
      {"ANotFoundReplyIsAnUnknownError",
       {E::error(404, "The model does not exist", "invalid_request_error", "model_not_found")},
       3,
       false,
       1,
       e404,
       {"ERROR [Sub:Retry] ✗ Permanent error (non-retryable) | Code: UNKNOWN_ERROR | Message: Processing failed: " +
        e404 + " | Error: " + e404},
       {}},
      {"AReplyThatIsNotATranscriptIsNotRetried",
       {Reply::json(200, R"({"text": 42})")},
       3,
       false,
       1,
       unreadable,
       {"ERROR [Sub:Retry] ✗ Permanent error (non-retryable) | Code: UNKNOWN_ERROR | Message: Processing failed: " +
        unreadable + " | Error: " + unreadable},
       {}},
      {"ABodyCutShortIsUnreadable",
       {cut_body},
       3,
       false,
       1,
       unreadable,
       {"ERROR [Sub:Retry] ✗ Permanent error (non-retryable) | Code: UNKNOWN_ERROR | Message: Processing failed: " +
        unreadable + " | Error: " + unreadable},
       {}},
      {"ConditionalRetryOnceThenGiveUp",
       {recitation},
       3,
       false,
       2,
       e409,
       {"WARN [Sub:Retry] Conditional retry 1/2 | Reason: " + recite + " | Error: " + e409,
        "WARN [Sub:Retry] Conditional error (no more retries) | Reason: " + recite + " | Error: " + e409},
       {kConditionalWait}},
      {"TheCounterIsSharedAcrossDecisions",
       {recitation, unavailable},
       3,
       false,
       4,
       e503,
       {"WARN [Sub:Retry] Conditional retry 1/2 | Reason: " + recite + " | Error: " + e409,
        "WARN [Sub:Retry] Attempt 2/4 failed (retryable) | Error: " + x80(e503) + " | Retrying in {wait}",
        "WARN [Sub:Retry] Attempt 3/4 failed (retryable) | Error: " + x80(e503) + " | Retrying in {wait}",
        "ERROR [Sub:Retry] ✗ Chunk failed after 4 attempts | Last error: " + e503},
       {kConditionalWait, 20'000, 30'000}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row starts with no recorded requests and no replies left over from the
    // row before.
    TranscriptionFake fake(TranscriptionApi::Groq, std::string(kChunkKey));
    // The client was built before this address was set, so the provider's address has to be looked
    // up when a request is made, not when the client is built.
    test_support::point_at(env_, fake);
    fake.script(c.replies);
    config_.max_retries = c.max_retries;
    // A separate sleeper keeps the waits of one row from being counted in the next.
    runtime::ManualSleeper sleeper(&clock_);
    LogCapture::instance().clear();

    auto reply = transcribe_chunk(client_, chunk_, std::string(kChunkKey), parse_speech_model("groq:whisper-large-v3"),
                                  std::nullopt, std::nullopt, config_, RetryTiming{&sleeper, &clock_});
    // Fatal on purpose: reading error() from a reply that holds a value would be undefined
    // behaviour.
    ASSERT_EQ(reply.has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_EQ(fake.requests().size(), c.requests);

    const auto waits = sleeper.waits();
    // Also fatal, because the loop below uses the index of a wait to read wait_bases_ms.
    ASSERT_EQ(waits.size(), c.wait_bases_ms.size());
    std::vector<std::string> printed;
    for (std::size_t i = 0; i < waits.size(); ++i) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(waits[i]);
      // Conditional waits are checked for exactly 3 s and then skipped. Their log line prints no
      // wait, so adding them to printed would shift each later text onto the wrong line.
      if (c.wait_bases_ms[i] == kConditionalWait) {
        EXPECT_EQ(wait, std::chrono::seconds(3));
        continue;
      }
      expect_wait(wait, c.wait_bases_ms[i]);
      printed.push_back(compact_duration_text(wait));
    }
    std::vector<std::string> expected_log = c.retry_log;
    std::size_t next = 0;
    // Jitter leaves the printed waits open, so the texts of the waits actually taken are filled
    // in. In the shared counter row printed holds two texts, for about 20 s and 30 s, which go
    // into the second and third lines; the first has no marker and uses none up. The 6 is the
    // length of the marker.
    for (auto& line : expected_log) {
      const std::size_t at = line.find("{wait}");
      if (at != std::string::npos && next < printed.size()) line.replace(at, 6, printed[next++]);
    }
    EXPECT_EQ(retry_log(), expected_log);
  }
}

TEST_F(ChunkRequestTest, ProviderFailuresAreLoggedWithTheirCodeButNeverTheKey) {
  // The provider's message repeats the key, so copying that message into the error or a log line
  // would fail the checks below.
  groq_.script({TranscriptionFake::error(401, "Invalid API Key provided: gsk_live_5ecret", "invalid_request_error",
                                         "invalid_api_key")});
  auto reply = send("groq:whisper-large-v3-turbo");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(provider_log(),
            std::vector<std::string>{"WARN [Sub:Transcribe] provider request failed provider=groq "
                                     "model=whisper-large-v3-turbo http_status=401 error_code=invalid_api_key"});
  EXPECT_EQ(reply.error().find(kChunkKey), std::string::npos);
  // Looks at all captured records, not just those of the transcription target, since another
  // component could log the reply as well.
  for (const auto& record : LogCapture::instance().records()) {
    EXPECT_EQ(record.message.find(kChunkKey), std::string::npos) << record.message;
  }
}

// A transport failure's text carries the URL, port included, and the classifier reads a
// status code such as 401 or 503 anywhere in a text: a port holding one would turn the
// failure into another decision. These tests take ports that hold none.
bool port_reads_as_status(std::uint16_t port) {
  // The test is for a substring, as in the classifier: port 45032 contains 503 and is rejected.
  const std::string digits = std::to_string(port);
  for (std::string_view code : {"400", "401", "403", "429", "500", "502", "503", "504"}) {
    if (digits.find(code) != std::string::npos) return true;
  }
  return false;
}

template <class Make>
auto with_plain_port(Make make) {
  // Calls make again until the port is acceptable. Each replacement is built before the rejected
  // object is destroyed, because the assignment evaluates its right side first.
  auto made = make();
  while (port_reads_as_status(made->port())) made = make();
  return made;
}

TEST_F(ChunkRequestTest, TransportFailuresAreRetriedAsSuch) {
  const auto closed = with_plain_port([] { return std::make_unique<fakes::ClosedPort>(); });
  // Nothing accepts connections on this port, so each attempt fails before a reply exists.
  test_support::point_at(env_, http::Service::Groq, closed->url());
  auto refused = send("groq:whisper-large-v3-turbo");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("API request failed: error sending request for url (")) << refused.error();
  const auto refused_waits = waits();
  // Uses the default of three retries, so four attempts. The waits double from 1 s, a different
  // schedule from the one for 503 or 429 replies.
  ASSERT_EQ(refused_waits.size(), 3u);
  expect_wait(refused_waits[0], 1'000);
  expect_wait(refused_waits[1], 2'000);
  expect_wait(refused_waits[2], 4'000);
  // The last error is cut at 100 bytes in the log, while the returned error keeps its full text.
  EXPECT_EQ(retry_log().back(), "ERROR [Sub:Retry] ✗ Chunk failed after 4 attempts | Last error: " +
                                    truncate_with_ellipsis(refused.error(), 100));

  // A connection closed before any reply, then a server that says nothing until the
  // test lets it go and then closes: both are retried, then a transcript comes.
  const auto fake = with_plain_port(
      [] { return std::make_unique<TranscriptionFake>(TranscriptionApi::Groq, std::string(kChunkKey)); });
  TranscriptionFake& groq = *fake;
  test_support::point_at(env_, groq);
  groq.script({Reply::hang_up(), Reply::silence(), groq.transcript(hello())});
  // sleeper_ already holds the three waits of the refused connection, so this part has its own.
  runtime::ManualSleeper sleeper(&clock_);
  LogCapture::instance().clear();
  // The call blocks while the server is silent, so it runs on another thread and leaves this one
  // free to release the server.
  auto served = std::async(std::launch::async, [&] {
    return transcribe_chunk(client_, chunk_, std::string(kChunkKey), parse_speech_model("groq:x"), std::nullopt,
                            std::nullopt, config_, RetryTiming{&sleeper, &clock_});
  });
  // The second request is the one that meets the silent reply. Waiting until it has arrived makes
  // sure that the release applies to a connection already being held.
  ASSERT_TRUE(groq.server().wait_for_requests(2, test_support::kLoadedCeiling));
  groq.server().release(1);
  const auto transcript = served.get();
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  EXPECT_EQ(groq.requests().size(), 3u);
  const auto lines = retry_log();
  ASSERT_EQ(lines.size(), 3u);
  // Only the beginning of each line is compared, because the rest depends on the port and on the
  // jittered wait.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(
        lines[i].starts_with("WARN [Sub:Retry] Attempt " + std::to_string(i + 1) +
                             "/4 failed (retryable) | Error: API request failed: error sending request for url"))
        << lines[i];
  }
  EXPECT_EQ(lines[2], "INFO [Sub:Retry] ✓ Chunk succeeded on attempt 3/4");
}

TEST_F(ChunkRequestTest, AMissingChunkFileIsAnUnknownError) {
  // Nothing exists at this path, so reading fails before anything is sent. The checks below show
  // that neither a request nor a wait follows: the failure is treated as permanent.
  chunk_ = dir_.path() / "gone.m4a";
  auto reply = send("openai:whisper-1");
  EXPECT_EQ(reply.error(), "Failed to read audio file: No such file or directory");
  EXPECT_TRUE(openai_.requests().empty());
  EXPECT_TRUE(sleeper_.waits().empty());
}

// Replies without end, or of gigabytes: the success body ends at the bound of a speech
// reply as a reply that cannot be read (not retried), the error body at the bound of an
// error body as one without a code; neither is ever held whole.
TEST_F(ChunkRequestTest, OversizedRepliesEndWithAClearErrorAndStayOutOfMemory) {
  const std::string block(64 * 1024, 'x');
  // Ends with a comma so that it can be repeated inside an array; the last word, written without
  // one, closes the list.
  const std::string word = R"({"word":"w","start":0.0,"end":0.1},)";
  // Builds the same 2 GiB body in two ways, since a limit that looked only at an announced length
  // would let the chunked form through. The block is 64 KiB, and 64 KiB times 32 * 1024 is 2 GiB.
  const auto huge = [&](int status, bool chunked) {
    Reply reply = chunked ? Reply::chunks(status, {}, "application/json") : Reply::json(status, "");
    reply.body.push_back(fakes::Piece{.bytes = block, .repeat = 32 * 1024});  // 2 GiB
    return reply;
  };
  Reply words = Reply::chunks(200, {}, "application/json");
  // With the closing entry this makes a million words of valid JSON, about 35 MB. Only the 8 MiB
  // bound can refuse it, not a syntax error.
  words.body = {fakes::Piece{R"({"text":"w","words":[)"}, fakes::Piece{.bytes = word, .repeat = 999'999},
                fakes::Piece{R"({"word":"w","start":0.0,"end":0.1}]})"}};
  const std::string unreadable =
      "Failed to parse API response: error decoding response body: the body is larger than 8 MiB";
  const struct {
    const char* name;
    Reply reply;
    std::string error;
  } cases[] = {
      {"TwoGibibytesAnnounced", huge(200, false), unreadable},
      {"TwoGibibytesChunked", huge(200, true), unreadable},
      {"AMillionWords", words, unreadable},
      {"TwoGibibytesOfErrorBody", huge(500, true),
       "API error (500 Internal Server Error): http_status=500 error_code=UNKNOWN"},
  };
  // Without retries each case makes one request; the 500 reply would otherwise be repeated and
  // stream its body again.
  config_.max_retries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    groq_.script({c.reply});
    // Created after the reply is scripted, so only growth during the request counts.
    const test_support::MemoryPeak peak;
    const auto reply = send("groq:whisper-large-v3");
    // 200 << 20 is 200 MiB: well above the 8 MiB bound, yet far below the 2 GiB that holding the
    // body would take.
    EXPECT_LT(peak.growth(), std::uint64_t{200} << 20);
    EXPECT_EQ(reply, std::unexpected(c.error));
  }
}

TEST(ProviderErrorCode, TheFirstPresentMemberDecides) {
  // The first member present decides even when it is not a string: a numeric or null code gives
  // UNKNOWN, although a usable status or type stands beside it. The outer object is consulted when
  // error is not an object or has none of the members. A code that looks like a key is replaced by
  // a marker, and text that is not JSON gives UNKNOWN.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error":{"message":"Invalid API Key","type":"invalid_request_error","code":"invalid_api_key"}})",
       "invalid_api_key"},
      {R"({"error":{"message":"m","type":"server_error"}})", "server_error"},
      {R"({"error":{"status":"UNAVAILABLE"}})", "UNAVAILABLE"},
      {R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})", "UNKNOWN"},
      {R"({"error":{"code":null,"type":"tokens"}})", "UNKNOWN"},
      {R"({"status":"RESOURCE_EXHAUSTED"})", "RESOURCE_EXHAUSTED"},
      {R"({"error":"bad things","code":"top_level"})", "top_level"},
      {R"({"error":{},"code":"outer","status":"later"})", "outer"},
      {R"({"code":{"nested":1},"status":"later"})", "UNKNOWN"},
      {R"([1,2])", "UNKNOWN"},
      {R"({"error":{"code":"gsk_echoed_back"}})", "[SECRET]"},
      {"<html>502 Bad Gateway</html>", "UNKNOWN"},
      {"", "UNKNOWN"},
  };
  for (const auto& [body, code] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(extract_provider_error_code(body), code);
  }
}

TEST(LogExcerpt, CutsOnACharacterBoundary) {
  const std::string eighty(80, 'a');
  EXPECT_EQ(truncate_with_ellipsis(eighty, 80), eighty);
  // The limit covers the kept text, not the ellipsis: 81 bytes in give 83 bytes out.
  EXPECT_EQ(truncate_with_ellipsis(eighty + "b", 80), eighty + "...");
  // "é" takes bytes 80 and 81: it does not fit.
  EXPECT_EQ(truncate_with_ellipsis(std::string(79, 'a') + "\xC3\xA9" + "z", 80), std::string(79, 'a') + "...");
  // A limit of 0 adds no ellipsis to an empty text, since nothing was cut.
  EXPECT_EQ(truncate_with_ellipsis("", 0), "");
}

TEST(LogExcerpt, CompactWaits) {
  using std::chrono::milliseconds;
  EXPECT_EQ(compact_duration_text(milliseconds(834)), "834ms");
  EXPECT_EQ(compact_duration_text(milliseconds(100)), "100ms");
  EXPECT_EQ(compact_duration_text(milliseconds(1183)), "1.183s");
  EXPECT_EQ(compact_duration_text(milliseconds(2000)), "2s");
  EXPECT_EQ(compact_duration_text(milliseconds(7500)), "7.5s");
  EXPECT_EQ(compact_duration_text(milliseconds(10'020)), "10.02s");
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
