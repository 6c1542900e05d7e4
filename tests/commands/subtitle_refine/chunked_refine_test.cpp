// Chunked refinement with one model against the fakes: the chunk plan, the token count
// and the mode it chooses, the cache's life, the chunk tasks and their stages, and the
// merge of their segments.
#include "commands/subtitle_refine/chunked_refine.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/subtitle_refine/chunk_prompts.hpp"
#include "http/request_limits.hpp"
#include "refine_fixture.hpp"
#include "support/case_names.hpp"
#include "support/eventually.hpp"

namespace vexorant::commands::subtitle_refine::testing {
namespace {

using fakes::GeminiRestFake;
using fakes::GeminiStreamFake;
using model::SubtitleSegment;

// With 1500 words to a chunk, 1600 words make two: 0 to 1499 and a short one of 100 words, 1500 to
// 1599. The tests rely on these bounds, and one that needs other times changes a copy.
const std::vector<model::WhisperWord> kChunkedWords = numbered_words(1600);

// Builds one reply item. The doubled braces are fmt's way to write literal ones. The text goes in
// unescaped, so it must not hold quotes or backslashes.
std::string line(std::size_t start, std::size_t end, std::string_view text) {
  return fmt::format(R"({{"word_start": {}, "word_end": {}, "text": "{}"}})", start, end, text);
}
// Joins items into a JSON array. A length above 1 means that something already follows the opening
// bracket, so a comma is due.
std::string lines(std::initializer_list<std::string> items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? ", " : "") + item;
  return out + "]";
}
// The expected segment for an inclusive word range, timed from the first word's start to the last
// word's end. It reads kChunkedWords, so it does not follow changes made to a copy of the words.
SubtitleSegment segment(std::size_t start, std::size_t end, std::string text) {
  return {kChunkedWords[start].start, kChunkedWords[end].end, std::move(text)};
}

// Each chunk is its index, first word and last word, with the last included. One word over the
// limit therefore opens a chunk of its own, 1500 to 1500. The concurrency is held between 1 and 5,
// so 0 still lets one chunk run.
TEST(ChunkPlanTest, RangesOfFifteenHundredAndTheConcurrencyBounds) {
  EXPECT_EQ(plan_refine_chunks(1500), (std::vector<RefineChunk>{{0, 0, 1499}}));
  EXPECT_EQ(plan_refine_chunks(1501), (std::vector<RefineChunk>{{0, 0, 1499}, {1, 1500, 1500}}));
  EXPECT_EQ(plan_refine_chunks(3001), (std::vector<RefineChunk>{{0, 0, 1499}, {1, 1500, 2999}, {2, 3000, 3000}}));
  EXPECT_TRUE(plan_refine_chunks(0).empty());
  EXPECT_EQ(clamp_refine_concurrency(0), 1U);
  EXPECT_EQ(clamp_refine_concurrency(3), 3U);
  EXPECT_EQ(clamp_refine_concurrency(9), 5U);
}

TEST(QuotedListTest, QuotesAndEscapesEachText) {
  EXPECT_EQ(quoted_list({"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(quoted_list({"say \"x\"\\", "two\nlines\t\x01"}), R"(["say \"x\"\\", "two\nlines\t\u{1}"])");
  EXPECT_EQ(quoted_list({}), "[]");
}

// Adds to the shared fixture a way to run the whole refinement and to look at its streamed
// requests. Tests script the fakes or change services_ first, then call refine once for each run
// they want.
class ChunkedRefineTest : public RefineFixture {
 protected:
  // With the default concurrency of 1 the chunks are asked one after the other, so the first
  // scripted reply goes to chunk 0 and the second to chunk 1. A test that raises it can no longer
  // rely on that pairing.
  auto refine(std::size_t concurrency = 1, const std::vector<model::WhisperWord>& words = kChunkedWords,
              const std::string& language = "zh") {
    return refine_with_context_cache(
        words, kKey, events(),
        RefineRunConfig{.model = "gemini-2.5-flash-lite", .language = language, .concurrency = concurrency},
        model::refine_models()[0], services_);
  }
  // Holds only the streaming requests of the one model. It stays empty when the chunks go through
  // the plain generate call, which the fallback test uses to tell the two apart.
  std::vector<fakes::RecordedRequest> chunk_streams() const {
    return requests_to(GeminiStreamFake::stream_path(kLite));
  }
};

// Follows one undisturbed run through its requests, stages and log. The later tests each disturb
// one step of this sequence.
TEST_F(ChunkedRefineTest, ExplicitCacheRoadFromCountToMerge) {
  // 52000 tokens are far below the limit of 1000000, so the count neither warns nor keeps the run
  // from making a cache.
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  stream_.script(std::string(kLite), {streamed(lines({line(0, 799, "A"), line(800, 1499, "B")})),
                                      // The first line lies before chunk 1's range: dropped.
                                      streamed(lines({line(800, 1499, "B"), line(1500, 1599, "C")}))});

  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments,
            (std::vector<SubtitleSegment>{segment(0, 799, "A"), segment(800, 1499, "B"), segment(1500, 1599, "C")}));

  // Taking the texts from the prompt functions pins where they sit in the requests, not how they
  // are worded.
  const std::string system = std::string(chunk_system_prompt("zh"));
  const std::string data = word_data_message(kChunkedWords);
  const auto counted = requests_to(GeminiRestFake::count_tokens_path(kLite));
  ASSERT_EQ(counted.size(), 1U);
  EXPECT_EQ(counted[0].header("x-goog-api-key"), std::string(kKey));
  // The bodies are compared as text. nlohmann::json sorts object keys by default, so the sent body
  // must have its keys in that order and carry no extra spaces. An additional pair of braces makes
  // an array with one element, as for contents and parts.
  EXPECT_EQ(counted[0].body, nlohmann::json({{"generateContentRequest",
                                              {{"contents", {{{"parts", {{{"text", data}}}}, {"role", "user"}}}},
                                               {"model", "models/gemini-2.5-flash-lite"},
                                               {"systemInstruction", {{"parts", {{{"text", system}}}}}}}}})
                                 .dump());
  const auto created = requests_to(std::string(GeminiRestFake::cached_contents_path));
  ASSERT_EQ(created.size(), 1U);
  EXPECT_EQ(created[0].body, nlohmann::json({{"contents", {{{"parts", {{{"text", data}}}}, {"role", "user"}}}},
                                             {"displayName", "subtitle-refine-cache"},
                                             {"model", "models/gemini-2.5-flash-lite"},
                                             {"systemInstruction", {{"parts", {{{"text", system}}}}}},
                                             {"ttl", "3600s"}})
                                 .dump());
  // Both chunks asked against the cache, and the cache deleted after them.
  const auto streams = chunk_streams();
  // Guards the loop below, which would check nothing if no request had been sent.
  ASSERT_EQ(streams.size(), 2U);
  for (const auto& request : streams) {
    EXPECT_EQ(nlohmann::json::parse(request.body)["cachedContent"], "cachedContents/fake-cache-1");
  }
  // The whole list is compared, so a second deletion or one of another name would fail here.
  EXPECT_EQ(rest_.deleted_caches(), std::vector<std::string>{"cachedContents/fake-cache-1"});
  const auto deleted = requests_to("/v1beta/cachedContents/fake-cache-1");
  ASSERT_EQ(deleted.size(), 1U);
  EXPECT_EQ(deleted[0].method, "DELETE");
  EXPECT_EQ(deleted[0].body, "");
  EXPECT_EQ(deleted[0].header("x-goog-api-key"), std::string(kKey));

  const auto sent = stages();
  // Must hold before the indexed checks below, which would otherwise read past the end.
  ASSERT_EQ(sent.size(), 7U);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"token_count", "Token count: 52000/1000000"},
      {"cache_creating", "Creating Gemini cache..."},
      {"cache_created", "Cache created successfully"},
      {"processing_start", "Processing 2 chunks (concurrency: 1)"},
      {"chunk_complete", "Chunk 1/2 completed: 2 subtitle segments"},
      {"chunk_complete", "Chunk 2/2 completed: 1 subtitle segments"},
      {"refine_complete", "Refinement completed: 3 subtitle segments"}};
  // The number in "Chunk 1/2 completed" is how many chunks are done, not which chunk it was. At
  // concurrency 1 the two run in step.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sent[i].chunk_type, expected[i].first);
    EXPECT_EQ(sent[i].content, expected[i].second);
  }
  EXPECT_EQ(sent[0].metadata,
            nlohmann::json({{"total_tokens", 52000}, {"context_limit", 1000000}, {"model", "gemini-2.5-flash-lite"}}));
  EXPECT_EQ(sent[1].metadata, nlohmann::json({{"word_count", 1600}, {"model", "gemini-2.5-flash-lite"}}));
  EXPECT_EQ(sent[2].metadata, nlohmann::json({{"cache_name", "cachedContents/fake-cache-1"}}));
  EXPECT_EQ(
      sent[3].metadata,
      nlohmann::json({{"num_chunks", 2}, {"chunk_size", 1500}, {"max_concurrent", 1}, {"use_explicit_cache", true}}));
  // chunk_idx counts from 0 and completed from 1, so the second chunk reports 1 and 2. Its
  // segment_count is 1 because the line outside its range was dropped before counting.
  EXPECT_EQ(sent[5].metadata, nlohmann::json({{"chunk_idx", 1},
                                              {"completed", 2},
                                              {"total_chunks", 2},
                                              {"segment_count", 1},
                                              {"start_idx", 1500},
                                              {"end_idx", 1599}}));
  EXPECT_EQ(sent[6].metadata, nlohmann::json({{"segment_count", 3}, {"word_count", 1600}}));
  const auto log = refine_log();
  // Only the first and last log lines are fixed, so lines logged between them do not matter here.
  EXPECT_EQ(log.front(), "INFO [Sub:Refine] Token count: 52000 (model: gemini-2.5-flash-lite, limit: 1000000)");
  EXPECT_EQ(log.back(), "INFO [Sub:Refine] Complete: 3 segments from 1600 words");
}

// One answer to the token count, and what the run should do about it.
struct TokenCase {
  std::string name;
  // Sent for the count request; it may be a good count, an error or a body that is not JSON.
  fakes::Reply count;
  std::vector<std::string> stage_types;  // up to "processing_start"
  std::string warning;                   // empty: none
  // True when each chunk should carry its own prompt and words and no cache should be made.
  bool standalone;
  TEST_CASE_PRINTS_NAME(TokenCase)
};

// The cases sit on the edges. 1000001 is over the limit and turns the cache off, exactly 1000000
// keeps the cache but warns, and 900000 passes without a word. A count that fails sends no
// token_count stage and the run carries on with the cache, whereas an answer without a total still
// counts as a success and sends the stage.
std::vector<TokenCase> token_cases() {
  const std::vector<std::string> cached = {"token_count", "cache_creating", "cache_created", "processing_start"};
  return {
      {"AboveTheLimitGoesStandalone",
       GeminiRestFake::token_count(1000001),
       {"token_count", "cache_skip", "processing_start"},
       "WARN Token count (1000001) exceeds model context limit (1000000), using standalone chunk mode",
       true},
      {"AtTheLimitIsOnlyWarned", GeminiRestFake::token_count(1000000), cached,
       "WARN Token count (1000000) is close to model limit (1000000), explicit cache may fail", false},
      {"AtNinetyPercentNothingIsSaid", GeminiRestFake::token_count(900000), cached, "", false},
      {"ACountWithoutTotalIsZero", fakes::Reply::json(200, R"({"promptTokensDetails": []})"), cached, "", false},
      {"AFailedCountIsSkipped",
       gemini_error(500, "INTERNAL"),
       {"cache_creating", "cache_created", "processing_start"},
       "WARN Failed to count tokens (continuing anyway): Gemini API error (500 Internal Server Error): "
       "provider_status=INTERNAL http_status=500",
       false},
      {"AnUnreadableCountIsSkipped",
       fakes::Reply::json(200, "{oops"),
       {"cache_creating", "cache_created", "processing_start"},
       "WARN Failed to count tokens (continuing anyway): Failed to parse countTokens response: key must be a string "
       "at line 1 column 2",
       false},
  };
}

// TEST_P needs a class that is both the fixture and the source of the parameter.
class TokenModeTest : public ChunkedRefineTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenModeTest, TheCountChoosesTheMode) {
  const TokenCase& c = GetParam();
  rest_.script_count_tokens(std::string(kLite), {c.count});
  // Each reply covers its chunk's whole range with one line, so the segments are the same in both
  // modes and only the requests and stages can differ.
  stream_.script(std::string(kLite),
                 {streamed(lines({line(0, 1499, "First.")})), streamed(lines({line(1500, 1599, "Rest.")}))});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, (std::vector<SubtitleSegment>{segment(0, 1499, "First."), segment(1500, 1599, "Rest.")}));

  auto types = stage_types();
  // Cuts the list down to the stages up to processing_start. If fewer were sent, the resize pads
  // with empty names and the comparison fails.
  types.resize(c.stage_types.size());
  EXPECT_EQ(types, c.stage_types);
  const auto log = refine_log();
  bool warned = false;
  for (const std::string& entry : log) warned = warned || entry == c.warning;
  EXPECT_TRUE(c.warning.empty() || warned) << c.warning;
  // Looks only for warnings about the size of the count. Those about a count that failed begin
  // with other words and belong to cases that expect them.
  if (c.warning.empty()) {
    for (const std::string& entry : log) EXPECT_FALSE(entry.starts_with("WARN Token count")) << entry;
  }

  // Standalone chunks carry the system prompt and their own words; cached ones the cache.
  const auto streams = chunk_streams();
  ASSERT_EQ(streams.size(), 2U);
  // The second chunk tells more than the first, because its range does not start at 0: words 1500
  // to 1599, both included, make the 100 words named in its prompt.
  const nlohmann::json body = nlohmann::json::parse(streams[1].body);
  EXPECT_EQ(body.contains("systemInstruction"), c.standalone);
  EXPECT_EQ(body.contains("cachedContent"), !c.standalone);
  EXPECT_EQ(rest_.created_caches().size(), c.standalone ? 0U : 1U);
  if (c.standalone) {
    EXPECT_NE(
        streams[1].body.find("This is part 2 of the word-level transcription data (index 1500 to 1599, 100 words"),
        std::string::npos);
  }
}

// CaseName supplies the last part of each test's name. GoogleTest accepts only unique names made
// of letters, digits and underscores, so a new case needs such a name.
INSTANTIATE_TEST_SUITE_P(Cases, TokenModeTest, ::testing::ValuesIn(token_cases()), test_support::CaseName{});

// A refused cache does not end the run here: the chunks are asked without one, through the plain
// generate call instead of the stream.
TEST_F(ChunkedRefineTest, ACacheRefusedForQuotaFallsBackToImplicitCaching) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  rest_.script_cache_create(
      {gemini_error(429, "RESOURCE_EXHAUSTED", "TotalCachedContentStorageTokensPerModelFreeTier limit exceeded")});
  // The answers are scripted on the generate call, one for each chunk in order, since no stream is
  // opened in this mode.
  rest_.script_generate(std::string(kLite), {GeminiRestFake::generated(lines({line(0, 1499, "A")})),
                                             GeminiRestFake::generated(lines({line(1500, 1599, "C")}))});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, (std::vector<SubtitleSegment>{segment(0, 1499, "A"), segment(1500, 1599, "C")}));
  EXPECT_EQ(stage_types(),
            (std::vector<std::string>{"token_count", "cache_creating", "cache_fallback", "processing_start",
                                      "chunk_complete", "chunk_complete", "refine_complete"}));
  // Index 3 is processing_start, after the count, the attempt at a cache and the fallback.
  EXPECT_EQ(stages()[3].metadata["use_explicit_cache"], false);
  EXPECT_TRUE(chunk_streams().empty());
  EXPECT_EQ(requests_to(GeminiRestFake::generate_path(kLite)).size(), 2U);
  // No cache came into being, so there is none to delete.
  EXPECT_TRUE(rest_.deleted_caches().empty());
}

// The call returns the provider's error before any chunk starts, and cache_creating stays the last
// stage.
TEST_F(ChunkedRefineTest, ACacheRefusedForAnyOtherReasonFailsTheCall) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  rest_.script_cache_create({gemini_error(403, "PERMISSION_DENIED")});
  auto segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error(), "Gemini API error (403 Forbidden): provider_status=PERMISSION_DENIED http_status=403");
  EXPECT_EQ(stage_types(), (std::vector<std::string>{"token_count", "cache_creating"}));
  EXPECT_TRUE(chunk_streams().empty());

  // A created cache whose answer names none fails the same way.
  rest_.script_cache_create({fakes::Reply::json(200, R"({"model": "models/gemini-2.5-flash-lite"})")});
  segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error(), "Cache response missing 'name' field");
}

// The two refusals weigh differently. A refused count is only a warning and the run goes on, but a
// refused cache creation ends the call, which is why cache_creating is the only stage.
TEST_F(ChunkedRefineTest, WhileTheBreakerIsOpenNothingIsSent) {
  open_breaker();
  const auto segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_TRUE(is_cooldown_refusal(segments.error(), "create Gemini cache")) << segments.error();
  EXPECT_EQ(stage_types(), std::vector<std::string>{"cache_creating"});
  EXPECT_TRUE(stream_.requests().empty());
  const std::string warning = refine_log().front();
  const std::string prefix = "WARN Failed to count tokens (continuing anyway): ";
  ASSERT_TRUE(warning.starts_with(prefix)) << warning;
  // What follows the fixed prefix must itself be a cooldown refusal, and it names the count rather
  // than the cache.
  EXPECT_TRUE(is_cooldown_refusal(std::string_view(warning).substr(prefix.size()), "count tokens")) << warning;
}

TEST_F(ChunkedRefineTest, EveryChunkFailingStillDeletesTheCache) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  // This one scripted error answers both chunks, as the two messages below show. Its own text,
  // with the quotes, does not turn up in them; only the provider status and the HTTP code do.
  stream_.script(std::string(kLite), {gemini_error(400, "INVALID_ARGUMENT", "Bad \"range\"")});
  const auto segments = refine();
  ASSERT_FALSE(segments);
  const std::string error =
      "Chunk {} failed after 3 retries: API error (400): provider_status=INVALID_ARGUMENT http_status=400";
  // The template is an ordinary string, not a compile-time constant, so fmt needs runtime() to
  // accept it. The number filled in is the chunk index, counted from 0.
  const std::string first = fmt::format(fmt::runtime(error), 0);
  const std::string second = fmt::format(fmt::runtime(error), 1);
  EXPECT_EQ(segments.error(), "All chunks failed: [\"" + first + "\", \"" + second + "\"]");
  EXPECT_EQ(rest_.deleted_caches(), std::vector<std::string>{"cachedContents/fake-cache-1"});
  const auto sent = stages();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().chunk_type, "refine_failed");
  EXPECT_EQ(sent.back().content, "All chunks failed");
  EXPECT_EQ(sent.back().metadata, nlohmann::json({{"errors", {first, second}}}));
  // The run ends with the error of chunk 0, the error of chunk 1 and refine_failed, so the third
  // stage from the end belongs to chunk 0.
  EXPECT_EQ(sent[sent.size() - 3].chunk_type, "chunk_error");
  EXPECT_EQ(sent[sent.size() - 3].content, "Chunk 0 failed: " + first);
  EXPECT_EQ(sent[sent.size() - 3].metadata, nlohmann::json({{"chunk_idx", 0}, {"error", first}}));
}

// A stop that comes while a chunk is refined: no further chunk is asked, but the cache the
// call made is deleted all the same, as the last request, and the call ends cancelled.
TEST_F(ChunkedRefineTest, AStopDuringTheChunksStillDeletesTheCache) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  std::stop_source stop;
  services_.stop = stop.get_token();
  // A route of its own instead of a script lets the stop fall inside the run: it is requested
  // before the first reply goes out, so it is already set when chunk 0 finishes and chunk 1 is
  // due. The handler holds stop by reference, so stop has to outlive the run.
  stream_.server().route("POST", GeminiStreamFake::stream_path(kLite), [&stop](const fakes::RecordedRequest&) {
    stop.request_stop();
    return streamed(lines({line(0, 1499, "A")}));
  });
  const auto segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error(), "Cancelled");
  EXPECT_EQ(chunk_streams().size(), 1U);
  EXPECT_EQ(rest_.created_caches(), std::vector<std::string>{"cachedContents/fake-cache-1"});
  EXPECT_EQ(rest_.deleted_caches(), rest_.created_caches());
  // The list covers the whole server, cache calls as well as streams, so its last entry is the
  // last request of the run.
  const std::vector<fakes::RecordedRequest> sent = stream_.server().requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().method, "DELETE");
}

// The deletion is clean-up that a stopped run still waits for: a service that takes it and
// never answers holds the run only for the deletion's own short limit.
TEST_F(ChunkedRefineTest, AStalledDeletionHoldsAStoppedRunOnlyForItsOwnLimit) {
  // Starts from the limits in force and changes only the one for the deletion, so the other
  // requests keep their usual time. The scoped object below has to live until the run has ended.
  http::RequestLimits limits = http::request_limits();
  limits.cache_delete_total = std::chrono::milliseconds{300};
  const http::ScopedRequestLimits short_delete(limits);
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  rest_.script_cache_delete({fakes::Reply::silence()});
  std::stop_source stop;
  services_.stop = stop.get_token();
  stream_.server().route("POST", GeminiStreamFake::stream_path(kLite), [&stop](const fakes::RecordedRequest&) {
    stop.request_stop();
    return streamed(lines({line(0, 1499, "A")}));
  });
  // Runs on a thread of its own so that the test can give up waiting. The destructor of a future
  // from std::async blocks until the task ends, so a stalled run has to be released before the
  // ASSERT below leaves the test.
  auto run = std::async(std::launch::async, [this] { return refine(); });
  const bool ended = run.wait_for(test_support::kLoadedCeiling) == std::future_status::ready;
  if (!ended) stream_.server().release();  // lets the stalled deletion go, so the test can end
  ASSERT_TRUE(ended) << "the stopped run waited on the stalled deletion";
  EXPECT_EQ(run.get(), std::unexpected(std::string("Cancelled")));
  // The request did arrive at the fake; only its answer never came. The run still ends as
  // cancelled, and the timeout shows up just as a warning.
  EXPECT_EQ(rest_.deleted_caches(), std::vector<std::string>{"cachedContents/fake-cache-1"});
  const std::vector<std::string> log = refine_log();
  EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& l) {
    return l.starts_with("WARN Failed to delete cache: ") && l.find("operation timed out") != std::string::npos;
  })) << ::testing::PrintToString(log);
}

// The run goes on without the failed chunk's refinement, but not without its words: they
// stay as the recognised lines.
TEST_F(ChunkedRefineTest, AFailedChunkKeepsItsWordsUnrefinedAndIsStillCounted) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  rest_.script_cache_delete({gemini_error(404, "NOT_FOUND", "Cache not found")});
  // At concurrency 1 the error goes to chunk 0 and the good reply to chunk 1.
  stream_.script(std::string(kLite), {gemini_error(400, "INVALID_ARGUMENT"), streamed(lines({line(1500, 1599, "C")}))});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  // The last segment is the refined line of chunk 1. More than two in all means that the 1500
  // unrefined words were split over several lines, not put into one.
  ASSERT_GT(segments->size(), 2U);
  EXPECT_EQ(segments->back(), segment(1500, 1599, "C"));
  // Lines in word order, from the first word's start to the chunk's last word's end, that
  // hold every word once.
  std::string shown;
  double reached = kChunkedWords[0].start;
  // Leaves out the last segment, which belongs to chunk 1. Each line must start exactly where the
  // one before it ended; this works because the numbered words follow each other without a pause.
  for (std::size_t i = 0; i + 1 < segments->size(); ++i) {
    EXPECT_EQ((*segments)[i].start, reached) << i;
    reached = (*segments)[i].end;
    shown += (shown.empty() ? "" : " ") + (*segments)[i].text;
  }
  EXPECT_EQ(reached, kChunkedWords[1499].end);
  std::string words;
  for (std::size_t i = 0; i < 1500; ++i) words += (i == 0 ? "" : " ") + kChunkedWords[i].word;
  // Comparing the joined texts catches a word that is lost, doubled or out of order at a line
  // break, which the times alone would not show.
  EXPECT_EQ(shown, words);
  const std::vector<std::string> log = refine_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "WARN [Sub:Refine] Chunk 0 keeps its 1500 words unrefined"), log.end());
  const auto sent = stages();
  // The eight are the count, two for the cache, the start, one for each chunk, partial_errors and
  // refine_complete.
  ASSERT_EQ(sent.size(), 8U);
  EXPECT_EQ(sent[4].chunk_type, "chunk_error");
  // The failed chunk counts as done, so the one that succeeds after it reports 2/2 and not 1/2.
  EXPECT_EQ(sent[5].content, "Chunk 2/2 completed: 1 subtitle segments");
  EXPECT_EQ(sent[6].chunk_type, "partial_errors");
  EXPECT_EQ(sent[6].content, "1 chunks failed, continuing with successful chunks");
  EXPECT_EQ(sent[6].metadata, nlohmann::json({{"error_count", 1}}));
  // A refused deletion is only a warning.
  bool warned = false;
  for (const std::string& entry : refine_log()) {
    warned = warned || entry.starts_with("WARN Cache deletion failed (404 Not Found): {");
  }
  EXPECT_TRUE(warned);
}

TEST_F(ChunkedRefineTest, ChunksRunInParallelUpToFive) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  // Whichever chunk gets it, the same answer: both parse it, and the merge keeps one of each.
  stream_.script(std::string(kLite), {streamed(lines({line(0, 1499, "A"), line(1500, 1599, "C")}))});
  // 9 is cut to 5, and the stage reports that bound even though there are only two chunks to run.
  const auto segments = refine(9);
  ASSERT_TRUE(segments) << segments.error();
  // Word 1499 closes the first range and word 1500 opens the second, so A fits only chunk 0 and C
  // only chunk 1.
  EXPECT_EQ(*segments, (std::vector<SubtitleSegment>{segment(0, 1499, "A"), segment(1500, 1599, "C")}));
  const auto sent = stages();
  EXPECT_EQ(sent[3].content, "Processing 2 chunks (concurrency: 5)");
  EXPECT_EQ(sent[3].metadata["max_concurrent"], 5);
  // The completed counts are unique whatever order the chunks finished in.
  std::vector<std::size_t> completed;
  for (const Stage& stage : sent) {
    // Collects the numbers from the chunk stages only, as they come. They are sorted before the
    // comparison because two chunks running at once may report in either order.
    if (stage.chunk_type == "chunk_complete") completed.push_back(stage.metadata["completed"].get<std::size_t>());
  }
  std::sort(completed.begin(), completed.end());
  EXPECT_EQ(completed, (std::vector<std::size_t>{1, 2}));
}

// With the runtime already shut down the chunk tasks cannot run. Each is then reported as a task
// panic, and as no chunk is left the whole call fails.
TEST_F(ChunkedRefineTest, ATaskThatNeverRanCountsAsAFailedChunk) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  runtime::Runtime stopped(runtime::Runtime::Options{.worker_threads = 1});
  stopped.shutdown();
  services_.runtime = &stopped;
  const auto segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_TRUE(segments.error().starts_with("All chunks failed: [\"Task panic: ")) << segments.error();
  EXPECT_TRUE(chunk_streams().empty());
  // The cache was made and deleted although the runtime for the chunks was down, so the clean-up
  // does not hang on the chunk tasks.
  EXPECT_EQ(rest_.deleted_caches().size(), 1U);
}

TEST_F(ChunkedRefineTest, DuplicatesAreTextsRepeatedWithinATenthOfASecond) {
  // The first word of chunk 1 starts 0.05 s after the last of chunk 0: its line repeats
  // chunk 0's last line and goes; a different text there would stay.
  std::vector<model::WhisperWord> words = kChunkedWords;
  // Start is measured against start here: 0.05 s lies within the tenth of a second. The change is
  // made in a copy, and only to word 1500, so the expected segments below, timed from the original
  // words, still hold.
  words[1500].start = words[1499].start + 0.05;
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(52000)});
  // Both replies give "Y" to a single word, 1499 and 1500, on either side of the chunk border.
  // Each line is valid in its own chunk, so only the merge can see the repeat.
  stream_.script(std::string(kLite), {streamed(lines({line(0, 1498, "A"), line(1499, 1499, "Y")})),
                                      streamed(lines({line(1500, 1500, "Y"), line(1501, 1599, "Z")}))});
  const auto segments = refine(1, words);
  ASSERT_TRUE(segments) << segments.error();
  // The earlier "Y" stays and word 1500 has no segment of its own; the next one starts at word
  // 1501.
  EXPECT_EQ(*segments,
            (std::vector<SubtitleSegment>{segment(0, 1498, "A"), segment(1499, 1499, "Y"), segment(1501, 1599, "Z")}));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine::testing
