// Streamed requests over loopback against the Gemini fake: what goes on the wire, chunks
// handed over as the pieces arrive, the whole answer and the breaker's success, failed
// replies with their texts and log lines, a body cut mid-stream, a refused connection,
// the cooldown refusal, cancellation, and the Files upload error texts.
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/streaming_gemini/files_upload_error.hpp"
#include "commands/streaming_gemini/log_target.hpp"
#include "commands/streaming_gemini/read_stream.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/send_stream_request.hpp"
#include "commands/streaming_gemini/stream_generate_content.hpp"
#include "fakes/closed_port.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "http/request_limits.hpp"
#include "model/model_chains.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/memory_peak.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

namespace breaker = gemini_circuit_breaker;
using fakes::GeminiStreamFake;
using fakes::Piece;
using fakes::Reply;
using test_support::LogCapture;
using Kind = GeminiFinishReason::Kind;

// The fixture's fake is built with this key. A client carrying another one is answered with 400
// INVALID_ARGUMENT, which the last case of FailedRepliesBecomeApiErrors relies on.
constexpr std::string_view kKey = "AIza-test-key-0123456789";
constexpr std::string_view kModel = "gemini-2.5-flash";
// Has the same form as the display text of a 503 reply, one the breaker counts. The text of a 429
// reply would not do here, since that reply leaves the count at 0.
const std::string kCounted = "API error (503): provider_status=UNAVAILABLE http_status=503";

// Builds the JSON of one chunk and frames it as a server event. Tests that need a broken or
// unfinished line write the "data: " prefix by hand instead.
std::string event(std::string_view text, std::optional<std::string_view> reason = std::nullopt,
                  std::optional<fakes::GeminiUsage> usage = std::nullopt) {
  return GeminiStreamFake::event(GeminiStreamFake::chunk(text, reason, usage));
}

std::uint32_t failure_count() { return breaker::GeminiCircuitBreaker::global().state().failure_count; }

// Seeds the breaker without any request. Three failures start the cooldown, so tests that still
// want their request to go out stay at one or two.
void record_counted_failures(int count) {
  for (int i = 0; i < count; ++i) breaker::record_gemini_failure(kCounted);
}

// Each test gets its own fake server, but the breaker and the captured log are shared by the whole
// process, so SetUp resets both. A test scripts a reply for kModel, builds a client and calls
// ask(), then reads the returned stream or inspects its error; the breaker count and the log lines
// are compared afterwards.
class StreamExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_TRUE(fake_.started()) << fake_.server().start_error();
    // Points the client at the fake. It has to be set before a test builds its client and sends;
    // RefusedConnectionIsAConnectionError sets it a second time for that reason.
    env_.set(std::string(GeminiStreamFake::base_url_variable), fake_.base_url());
    breaker::record_gemini_success();  // the breaker is process-wide: start closed
    // Comes last, so that lines left by earlier tests or by the reset above cannot enter a test's
    // exact comparison of the log.
    LogCapture::instance().clear();
  }

  // The generation settings come from the first refine model, and RequestOnTheWire spells them out
  // in its expected body. A change to that model's settings therefore shows up there.
  GeminiClient client(std::string_view key = kKey) const {
    return new_gemini_client(key, kModel, model::generation_config_json(model::refine_models()[0]));
  }
  // Sends one user message without a system instruction. The default token has no stop source
  // behind it, so such a call cannot be cancelled.
  std::expected<GeminiChunkStream, GeminiClientError> ask(const GeminiClient& with, std::stop_token stop = {}) {
    return stream_generate_content(with, {user_text_content("Say hello")}, std::nullopt, stop);
  }
  // Leaves out the "?alt=sse" query that the real request target carries, because log lines and
  // transport errors are expected to show the address without it.
  std::string endpoint() const { return fake_.base_url() + GeminiStreamFake::stream_path(kModel); }
  // Reads the lines of this component's own target. The breaker logs under another target, so its
  // lines have to be fetched separately, as the cooldown test does.
  static std::vector<std::string> log() { return LogCapture::instance().lines(log_target); }

  // Declared before env_ and so destroyed after it: the server still exists when the variable
  // holding its address is given up.
  GeminiStreamFake fake_{std::string(kKey)};
  fakes::ScopedEnv env_;
};

TEST_F(StreamExchangeTest, RequestOnTheWire) {
  fake_.script(std::string(kModel), {Reply::event_stream({{event("ok", "STOP")}})});
  const auto stream =
      stream_generate_content(client(), {user_text_content("Translate: \"Bonjour\"")}, "You are a translator.");
  // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
  // called on a stream that opened.
  ASSERT_TRUE(stream) << fmt_gemini_client_error(stream.error());

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1U);
  const fakes::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, GeminiStreamFake::stream_path(kModel) + "?alt=sse");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("x-goog-api-key"), std::string(kKey));
  // Compared byte for byte, so key order and number format count too. Object keys come out sorted,
  // and topP is a single-precision value widened to double: 0.95 becomes 0.949999988079071.
  EXPECT_EQ(request.body,
            R"({"contents":[{"parts":[{"text":"Translate: \"Bonjour\""}],"role":"user"}],)"
            R"("generationConfig":{"maxOutputTokens":65536,"temperature":1.0,"thinkingConfig":{"thinkingBudget":0},)"
            R"("topK":40,"topP":0.949999988079071},)"
            R"("safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},)"
            R"({"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},)"
            R"({"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},)"
            R"({"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}],)"
            R"("systemInstruction":{"parts":[{"text":"You are a translator."}]}})");
  // The send line shows the address without its query; the key shows nowhere.
  EXPECT_EQ(log(), std::vector<std::string>{"DEBUG [Streaming] Sending request to " + endpoint() +
                                            " (model: gemini-2.5-flash)"});
}

TEST_F(StreamExchangeTest, CallerBuiltBodyIsSentAsItIs) {
  fake_.script(std::string(kModel), {Reply::event_stream({{event("ok", "STOP")}})});
  const nlohmann::json body = {{"contents", nlohmann::json::array()},
                               {"cachedContent", "cachedContents/abc"},
                               {"generationConfig", {{"temperature", 0.1F}}}};
  // The returned stream is dropped unread. That is enough here, since the fake has recorded the
  // request by the time the call returns.
  ASSERT_TRUE(send_gemini_stream_request(client(), body));
  // Nothing is added to the caller's body: no safety settings and no system instruction. The keys
  // are sorted, so cachedContent precedes contents although it was written second, and 0.1F widens
  // to 0.10000000149011612.
  EXPECT_EQ(fake_.requests().at(0).body, R"({"cachedContent":"cachedContents/abc","contents":[],)"
                                         R"("generationConfig":{"temperature":0.10000000149011612}})");
}

TEST_F(StreamExchangeTest, ChunksArriveAsTheServerSendsThem) {
  // Three TCP writes: the second and third are sent only when the test releases them. A
  // line is cut between the first two, a character between the last two.
  const std::string second = event("lo, ");
  const std::string third = event("wörld");
  const std::string last = event("!", "STOP", fakes::GeminiUsage{4, 3, 7});
  // The letter takes two bytes in UTF-8, C3 B6. The search finds the first of them, and adding 1
  // puts the cut between the two, so the second write ends in half a character. This needs the
  // event to hold the raw bytes and not an escape.
  const std::size_t umlaut = third.find("\xC3\xB6") + 1;
  // The first write holds the whole first event and 30 bytes of the second. The reader must
  // deliver "Hel" at once and keep the 30 bytes until the rest of their line arrives.
  fake_.script(std::string(kModel), {Reply::event_stream({Piece{event("Hel") + second.substr(0, 30)},
                                                          Piece{second.substr(30) + third.substr(0, umlaut), {}, true},
                                                          Piece{third.substr(umlaut) + last, {}, true}})});
  auto stream = ask(client());
  ASSERT_TRUE(stream) << fmt_gemini_client_error(stream.error());

  auto first = stream->next();  // from the first write alone
  // Two levels are checked: the outer value is empty once the stream has ended, and the inner one
  // holds either a chunk or an error.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->text, "Hel");

  // Released only after "Hel" has been read, which proves that the first chunk did not wait for
  // later bytes.
  fake_.server().release();
  auto second_chunk = stream->next();
  ASSERT_TRUE(second_chunk && *second_chunk);
  EXPECT_EQ(**second_chunk, (GeminiStreamChunk{"lo, ", std::nullopt, std::nullopt}));

  fake_.server().release();
  auto third_chunk = stream->next();
  ASSERT_TRUE(third_chunk && *third_chunk);
  EXPECT_EQ((*third_chunk)->text, "wörld");  // its "ö" came in two writes
  // Needs no release of its own, because the last event came in the same write as the end of
  // "wörld".
  auto final_chunk = stream->next();
  ASSERT_TRUE(final_chunk && *final_chunk);
  EXPECT_EQ(**final_chunk, (GeminiStreamChunk{"!", GeminiFinishReason{Kind::Stop, {}}, UsageMetadata{4, 3, 7, {}}}));
  EXPECT_FALSE(stream->next());  // the body ended
  // Asking again after the end gives the same answer; it neither blocks nor turns into an error.
  EXPECT_FALSE(stream->next());
}

TEST_F(StreamExchangeTest, WholeAnswerAndBreakerSuccess) {
  struct Case {
    std::string name;
    Reply reply;
    GeminiStreamReply expected;
  };
  const std::optional<GeminiFinishReason> none;
  const GeminiFinishReason stop{Kind::Stop, {}};
  const GeminiFinishReason max_tokens{Kind::MaxTokens, {}};
  // A reason stays until a later chunk brings another: "a" with STOP followed by "b" without one
  // gives "ab" and STOP. An unreadable event is passed over and the stream goes on. A line that
  // never gets its line feed is dropped with its text and its reason, so "kept" ends without STOP.
  // Status 299 is the upper edge of the success range.
  const Case cases[] = {
      {"joined without separator", Reply::event_stream({{event("Hel")}, {event("lo")}}), {"Hello", none}},
      {"the last reason wins", Reply::event_stream({{event("a", "STOP")}, {event("b")}}), {"ab", stop}},
      {"cut-off answer", Reply::event_stream({{event("x")}, {event("y", "MAX_TOKENS")}}), {"xy", max_tokens}},
      {"bad chunk skipped", Reply::event_stream({{"data: {oops\r\n\r\n"}, {event("fine", "STOP")}}), {"fine", stop}},
      {"last line lost without line feed",
       Reply::event_stream({{event("kept")}, {"data: " + GeminiStreamFake::chunk("lost", "STOP")}}),
       {"kept", none}},
      {"status 299 is a success", Reply::chunks(299, {{event("edge")}}, "text/event-stream"), {"edge", none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script(std::string(kModel), {c.reply});
    // Two failures are enough to make a reset visible, while a third would start the cooldown and
    // ask() would be refused.
    record_counted_failures(2);
    auto stream = ask(client());
    ASSERT_TRUE(stream) << fmt_gemini_client_error(stream.error());
    EXPECT_EQ(failure_count(), 2U);  // a stream that has not been read records nothing
    const auto reply = read_gemini_stream(std::move(*stream));
    ASSERT_TRUE(reply) << fmt_gemini_client_error(reply.error());
    EXPECT_EQ(*reply, c.expected);
    // Reading to a clean end is what records the success: the count was still 2 when the stream
    // opened and is 0 now, which also leaves the next case a fresh start.
    EXPECT_EQ(failure_count(), 0U);
  }
}

TEST_F(StreamExchangeTest, FailedRepliesBecomeApiErrors) {
  struct Case {
    Reply reply;
    std::string key;
    std::string display;
    std::string google_status;  // as the WARN line shows it
    std::uint32_t failures;     // counted by the breaker
  };
  // The server errors 500, 502 and 503 count against the breaker; 429, 400 and 300 do not. A body
  // without a readable provider status, be it HTML, plain text or empty, shows as UNKNOWN. The
  // provider's own message stays out of the display text, but the one about the user's location
  // adds the region reason. In the last case the fake refuses the key, so the scripted event
  // stream is not what the client gets.
  const Case cases[] = {
      {GeminiStreamFake::error(429, "RESOURCE_EXHAUSTED", "Resource has been exhausted (e.g. check quota)."),
       std::string(kKey), "API error (429): provider_status=RESOURCE_EXHAUSTED http_status=429", "RESOURCE_EXHAUSTED",
       0},
      {GeminiStreamFake::error(503, "UNAVAILABLE", "The model is overloaded. Please try again later."),
       std::string(kKey), "API error (503): provider_status=UNAVAILABLE http_status=503", "UNAVAILABLE", 1},
      {GeminiStreamFake::error(400, "FAILED_PRECONDITION", "User location is not supported for the API use."),
       std::string(kKey),
       "API error (400): provider_status=FAILED_PRECONDITION http_status=400 reason=GEMINI_REGION_UNSUPPORTED",
       "FAILED_PRECONDITION", 0},
      {Reply::text(500, "<html><body><h1>Internal Server Error</h1></body></html>", "text/html"), std::string(kKey),
       "API error (500): provider_status=UNKNOWN http_status=500", "UNKNOWN", 1},
      {Reply::text(502, ""), std::string(kKey), "API error (502): provider_status=UNKNOWN http_status=502", "UNKNOWN",
       1},
      {Reply::text(300, "choose"), std::string(kKey), "API error (300): provider_status=UNKNOWN http_status=300",
       "UNKNOWN", 0},
      {Reply::event_stream({}), "wrong-key", "API error (400): provider_status=INVALID_ARGUMENT http_status=400",
       "INVALID_ARGUMENT", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    // The table holds three replies that count. Without this reset they would add up to the
    // cooldown, and the wrong-key case would be refused before it was sent.
    breaker::record_gemini_success();
    LogCapture::instance().clear();
    fake_.script(std::string(kModel), {c.reply});

    const auto stream = ask(client(c.key));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, GeminiClientError::Kind::Api);
    EXPECT_EQ(fmt_gemini_client_error(stream.error()), c.display);
    // The whole list is compared, so an additional line, such as one quoting the provider's
    // message or the key, would fail the test.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "DEBUG [Streaming] Sending request to " + endpoint() + " (model: gemini-2.5-flash)",
                         "WARN [Sub:Gemini] request failed provider=gemini model=gemini-2.5-flash http_status=" +
                             std::to_string(stream.error().status) + " google_status=" + c.google_status,
                     }));
    EXPECT_EQ(failure_count(), c.failures);
    // An uncounted reply leaves no error text of its own in the breaker, so there is nothing to
    // compare for it.
    if (c.failures > 0) {
      EXPECT_EQ(breaker::GeminiCircuitBreaker::global().state().last_error, c.display);
    }
  }
}

TEST_F(StreamExchangeTest, BodyCutMidStreamIsAStreamError) {
  // Two whole events arrive, then part of a third line, and then the connection goes away.
  Reply cut = Reply::event_stream({{event("one ")}, {event("two ")}, {R"(data: {"candidates":[{"con)"}});
  cut.ending = fakes::Ending::Cut;
  fake_.script(std::string(kModel), {cut});
  record_counted_failures(1);

  auto stream = ask(client());
  ASSERT_TRUE(stream) << fmt_gemini_client_error(stream.error());
  // The text already received, "one two ", is not handed back as a shorter answer: the caller gets
  // the error alone.
  const auto reply = read_gemini_stream(std::move(*stream));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, GeminiClientError::Kind::Stream);
  const std::string display = "Stream interrupted: error sending request for url (" + endpoint() +
                              "): connection closed before message completed";
  EXPECT_EQ(fmt_gemini_client_error(reply.error()), display);
  // One failure more, and no success after it.
  EXPECT_EQ(failure_count(), 2U);
  EXPECT_EQ(breaker::GeminiCircuitBreaker::global().state().last_error, display);
}

// A reply that never ends, or ends only after gigabytes, ends as a broken reply at the
// bound of its kind (one event line, the whole stream, an error body) without being held
// whole; one that keeps trickling ends at the stream's time limit.
TEST_F(StreamExchangeTest, RepliesWithoutEndEndAtTheirBoundsAsBrokenReplies) {
  const std::string block(64 * 1024, 'x');
  // The line bound of 4 MiB equals 64 blocks of 64 KiB. With the opening JSON in front, the 64th
  // block already crosses it.
  Reply endless_line = Reply::event_stream({Piece{"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\""},
                                            Piece{.bytes = block, .repeat = Piece::endless}});
  // 2 GiB of events, each a whole line holding one block of the answer.
  Reply endless_events = Reply::event_stream({Piece{.bytes = event(block), .repeat = 32 * 1024}});
  // The body is appended by hand because it must repeat: 32 * 1024 blocks of 64 KiB make 2 GiB.
  Reply error_body = Reply::text(500, "", "text/html");
  error_body.body.push_back(Piece{.bytes = block, .repeat = 32 * 1024});
  // An event every 20 ms keeps the connection busy, and the events are far too small to reach a
  // size bound within the test, so the total time is what must end this one.
  Reply trickle = Reply::event_stream(
      {Piece{.bytes = event("."), .delay = std::chrono::milliseconds{20}, .repeat = Piece::endless}});
  const struct {
    const char* name;
    Reply reply;
    std::string display;
  } cases[] = {
      {"AnEventLineWithoutEnd", endless_line,
       "Stream interrupted: error decoding response body: an event line is longer than 4 MiB"},
      {"TwoGibibytesOfEvents", endless_events,
       "Stream interrupted: error decoding response body: the body is larger than 16 MiB"},
      {"TwoGibibytesOfErrorBody", error_body, "API error (500): provider_status=UNKNOWN http_status=500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps failures recorded by earlier cases from adding up to the cooldown, which would replace
    // the expected error with a refusal.
    breaker::record_gemini_success();
    fake_.script(std::string(kModel), {c.reply});
    // Created before the request, so the growth covers an error body read while opening as well as
    // a stream read later.
    const test_support::MemoryPeak peak;
    auto stream = ask(client());
    // The error body already fails in ask(), the two streams fail only while being read. Both
    // paths are folded into one result so that the checks below fit every case.
    const auto reply = stream ? read_gemini_stream(std::move(*stream))
                              : std::expected<GeminiStreamReply, GeminiClientError>(std::unexpect, stream.error());
    // 200 MiB leaves ample room above the 16 MiB stream bound, yet a reply of 2 GiB held whole
    // would exceed it.
    EXPECT_LT(peak.growth(), std::uint64_t{200} << 20);
    ASSERT_FALSE(reply);
    EXPECT_EQ(fmt_gemini_client_error(reply.error()), c.display);
  }

  // Starts from the limits in force and shortens only the stream's total time, to about 15 of the
  // 20 ms events. It is done after the table, whose large replies need the normal time.
  http::RequestLimits limits = http::request_limits();
  limits.stream_total = std::chrono::milliseconds{300};
  const http::ScopedRequestLimits short_stream(limits);
  fake_.script(std::string(kModel), {trickle});
  auto stream = ask(client());
  ASSERT_TRUE(stream) << fmt_gemini_client_error(stream.error());
  const auto reply = read_gemini_stream(std::move(*stream));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, GeminiClientError::Kind::Stream);
  EXPECT_TRUE(fmt_gemini_client_error(reply.error()).starts_with("Stream interrupted: error sending request for url"));
  EXPECT_TRUE(fmt_gemini_client_error(reply.error()).ends_with("operation timed out"))
      << fmt_gemini_client_error(reply.error());
}

TEST_F(StreamExchangeTest, RefusedConnectionIsAConnectionError) {
  fakes::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  env_.set(std::string(GeminiStreamFake::base_url_variable), closed.url());

  const auto stream = ask(client());
  ASSERT_FALSE(stream);
  // Expected text of the transport error; the display puts "Connection failed: " in front of it. A
  // body cut mid-stream differs, as the breaker keeps its full display text.
  const std::string transport = "error sending request for url (" + closed.url() +
                                GeminiStreamFake::stream_path(kModel) + "): connection refused";
  EXPECT_EQ(stream.error(), GeminiClientError::connection(transport));
  EXPECT_EQ(fmt_gemini_client_error(stream.error()), "Connection failed: " + transport);
  // The breaker hears the transport text alone.
  EXPECT_EQ(failure_count(), 1U);
  EXPECT_EQ(breaker::GeminiCircuitBreaker::global().state().last_error, transport);
}

TEST_F(StreamExchangeTest, CooldownRefusesBeforeAnyConnection) {
  record_counted_failures(3);
  ASSERT_TRUE(breaker::is_gemini_cooldown_active());
  // Cleared after the failures are recorded, so that lines written while the cooldown started do
  // not mix with the refusal line checked below.
  LogCapture::instance().clear();

  const auto stream = ask(client());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, GeminiClientError::Kind::Http);
  const std::string display = fmt_gemini_client_error(stream.error());
  // The remaining seconds depend on timing, so only the fixed text on both sides of the number is
  // compared.
  EXPECT_TRUE(display.starts_with("Gemini service cooldown is active, skipping Gemini request for about ")) << display;
  EXPECT_TRUE(display.ends_with("s.")) << display;
  EXPECT_EQ(fake_.server().request_count(), 0U);
  // The refusal is not itself counted as a failure; otherwise each skipped request would add to
  // the count.
  EXPECT_EQ(failure_count(), 3U);
  EXPECT_TRUE(log().empty());  // only the breaker's own refusal line
  EXPECT_EQ(LogCapture::instance().lines("vexorant_lib::commands::gemini_circuit_breaker"),
            std::vector<std::string>{"WARN [Gemini:Breaker] " + display});
  // The breaker outlives this test, so the cooldown is ended here for tests that do not use this
  // fixture.
  breaker::record_gemini_success();
}

TEST_F(StreamExchangeTest, StopRequestEndsTheWaitAndRecordsNothing) {
  struct Case {
    std::string name;
    Reply reply;
    bool head_first;  // the stream opens before the stop comes
  };
  Reply stalled = Reply::event_stream({{event("first ")}});
  stalled.ending = fakes::Ending::Stall;
  const Case cases[] = {
      {"while reading the body", stalled, true},
      {"while waiting for the head", Reply::silence(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script(std::string(kModel), {c.reply});
    breaker::record_gemini_success();
    record_counted_failures(1);
    std::stop_source stop;
    std::optional<GeminiClientError> error;
    if (c.head_first) {
      // Opened without a token, so the stop can reach the exchange only through the token given to
      // read_gemini_stream.
      auto stream = ask(client());
      ASSERT_TRUE(stream) << fmt_gemini_client_error(stream.error());
      // The lambda owns the stream and is mutable so that it can move it on. The outcome is the
      // same whether the stop comes before the read begins or during it.
      std::jthread reader([&, s = std::move(*stream)]() mutable {
        auto reply = read_gemini_stream(std::move(s), stop.get_token());
        if (!reply) error = reply.error();
      });
      stop.request_stop();
    } else {
      // The fake has already counted the request of the previous case, so the wait below is for
      // one more than this number.
      const std::size_t received = fake_.server().request_count();
      std::jthread sender([&] {
        auto stream = ask(client(), stop.get_token());
        if (!stream) error = stream.error();
      });
      // Stopped while it waits: the server has the request and says nothing.
      EXPECT_TRUE(fake_.server().wait_for_requests(received + 1, test_support::kLoadedCeiling));
      stop.request_stop();
    }
    // Both threads are declared inside the blocks above and join as those close, so error can be
    // read here without a lock.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is_cancellation());
    EXPECT_EQ(fmt_gemini_client_error(*error), "Cancelled");
    EXPECT_EQ(failure_count(), 1U);  // neither a failure nor a success
  }
}

TEST_F(StreamExchangeTest, FilesUploadTransportFailure) {
  fakes::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const auto http_client = http::Client::create();
  ASSERT_TRUE(http_client);
  // The upload goes straight through the HTTP client, which does not touch the breaker;
  // map_files_upload_error makes the text and records the failure.
  const http::Request upload{.method = "POST",
                             .url = closed.url("/upload/v1beta/files"),
                             .headers = {{"x-goog-api-key", std::string(kKey)}},
                             .body = http::BytesBody{"audio", "audio/flac"}};

  const auto refused = http_client->send(upload);
  ASSERT_FALSE(refused);
  const std::string text = map_files_upload_error(refused.error());
  EXPECT_EQ(text, "Failed to upload file to Gemini Files API: error sending request for url (" +
                      closed.url("/upload/v1beta/files") + "): connection refused");
  EXPECT_EQ(failure_count(), 1U);
  EXPECT_EQ(breaker::GeminiCircuitBreaker::global().state().last_error, text);

  std::stop_source stop;
  // Stopped before the call, so the result does not depend on whether the refusal or the stop
  // would come first.
  stop.request_stop();
  const auto stopped = http_client->send(upload, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(map_files_upload_error(stopped.error()), "Cancelled");
  // Still 1 from the refused upload: mapping a cancellation records nothing.
  EXPECT_EQ(failure_count(), 1U);
}

}  // namespace
}  // namespace vexorant::commands::streaming_gemini
