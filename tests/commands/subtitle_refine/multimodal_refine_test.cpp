// Audio refinement against the streaming fake: the request with the audio part and the
// schema, one try per model, and what ends the walk.
#include "commands/subtitle_refine/multimodal_refine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/subtitle_refine/multimodal_prompt.hpp"
#include "refine_fixture.hpp"

namespace vexorant::commands::subtitle_refine::testing {
namespace {

using fakes::GeminiStreamFake;
using model::SubtitleSegment;

// Both cues last two seconds, short enough to come back unchanged when a test falls back to the
// input.
const std::vector<SubtitleSegment> kSegments = {{0.0, 2.0, "hello there"}, {2.0, 4.0, "general kenobi"}};
const MultimodalRefineContext kContext{
    .audio_uri = "https://generativelanguage.googleapis.com/v1beta/files/abc-123",
    .glossary = {{"g1", "Kenobi", "欧比旺", true, {}}},
    .speakers = {{"s1", "Speaker 1", "calm voice", {}, {}, {}}},
    .content_summary = model::ContentSummary{.genre = "film", .topic = {}, .style = {}, .key_themes = {}}};
// The times and texts differ from the input, so a result equal to kRefined can only come from the
// reply. The first item names a speaker and the second does not; both must be accepted.
constexpr std::string_view kAnswer =
    R"([{"start": 0.0, "end": 2.1, "text": "Hello there.", "speaker": "Speaker 1"}, {"start": 2.1, "end": 4.0, "text": "General Kenobi."}])";
// The speaker of the first answer item has no place here: only times and text reach the result.
const std::vector<SubtitleSegment> kRefined = {{0.0, 2.1, "Hello there."}, {2.1, 4.0, "General Kenobi."}};

// The fixture supplies the services, the scripted stream, the recorded waits and the log. The
// tests here vary only the segments and the scripted replies.
class MultimodalRefineTest : public RefineFixture {
 protected:
  auto refine(const std::vector<SubtitleSegment>& segments = kSegments) {
    return refine_multimodal(segments, kContext, services_);
  }
};

// Follows one successful call from the request body to the log. The expected topP is 0.95 held as
// a float and widened to double, which is why it prints as 0.949999988079071.
TEST_F(MultimodalRefineTest, TheAudioAndThePromptGoWithTheSchema) {
  stream_.script(std::string(kLite), {streamed(std::string(kAnswer))});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, kRefined);

  const auto sent = requests_to(GeminiStreamFake::stream_path(kLite));
  // Must hold before sent[0] is read, and shows that a success takes one request to this model.
  ASSERT_EQ(sent.size(), 1U);
  const nlohmann::json body = nlohmann::json::parse(sent[0].body);
  // Built with the production function, so this test checks that the prompt is sent unchanged in
  // the right part; its wording is not checked here.
  const std::string prompt =
      build_multimodal_refine_prompt(kSegments, kContext.glossary, kContext.speakers, kContext.content_summary);
  // The audio part has to come before the text part, as array order counts in the comparison.
  // Dumping the prompt as JSON adds the quotes and escapes it needs inside the expected text.
  EXPECT_EQ(
      body["contents"],
      nlohmann::json::parse(
          R"([{"parts": [{"fileData": {"fileUri": "https://generativelanguage.googleapis.com/v1beta/files/abc-123", "mimeType": "audio/wav"}}, {"text": )" +
          nlohmann::json(prompt).dump() + "}]}]"));
  // The entry's sampling settings and the answer's shape; no thinking settings.
  EXPECT_EQ(body["generationConfig"].dump(),
            R"({"maxOutputTokens":65536,"responseMimeType":"application/json","responseSchema":)" +
                build_refine_response_schema().dump() + R"(,"temperature":1.0,"topK":40,"topP":0.949999988079071})");
  EXPECT_EQ(body["safetySettings"].size(), 4U);
  // The instructions travel in the text part next to the audio, not in a system instruction.
  EXPECT_FALSE(body.contains("systemInstruction"));
  // The full list in order: the size of the job, the try with its place in the chain, the check of
  // the answer, then success. The fallback tests below index into the same sequence.
  EXPECT_EQ(refine_log(),
            (std::vector<std::string>{"INFO [Sub:Refine] Processing 2 segments with audio URI",
                                      "INFO [Sub:Refine] Multimodal: Trying refine model (1/2)",
                                      "DEBUG [Sub:Refine] Validation passed: 2 segments, 100.0% content recall",
                                      "INFO [Sub:Refine] Multimodal: Refine model succeeded (2 segments)"}));
}

// A 503 could be retried, but here the next model takes over after one try.
TEST_F(MultimodalRefineTest, AFailedModelHandsOverAtOnce) {
  stream_.script(std::string(kLite), {gemini_error(503, "UNAVAILABLE")});
  stream_.script(std::string(kFlash), {streamed(std::string(kAnswer))});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, kRefined);
  // No recorded wait means there was no backoff before the second model was asked.
  EXPECT_TRUE(waits().empty());
  // Index 2 because the job line and the "Trying" line of the first model come before it.
  EXPECT_EQ(refine_log()[2],
            "WARN [Sub:Refine] Multimodal: Model gemini-2.5-flash-lite failed: API error (503): "
            "provider_status=UNAVAILABLE http_status=503. Trying fallback...");
  // The flash model's own settings went with its request.
  const nlohmann::json body = nlohmann::json::parse(requests_to(GeminiStreamFake::stream_path(kFlash)).at(0).body);
  // Compared as float, since 0.1F has no exact decimal value and would not equal the double 0.1.
  EXPECT_FLOAT_EQ(body["generationConfig"]["temperature"].get<float>(), 0.1F);
}

// The two models fail with different codes so that the message shows which one it keeps: the 500
// of the second, not the 503 of the first.
TEST_F(MultimodalRefineTest, EveryModelFailingEndsWithTheLastError) {
  stream_.script(std::string(kLite), {gemini_error(503, "UNAVAILABLE")});
  stream_.script(std::string(kFlash), {gemini_error(500, "INTERNAL")});
  const auto segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error(),
            "All models in refine chain failed (multimodal). Last error: API error (500): provider_status=INTERNAL "
            "http_status=500");
}

TEST_F(MultimodalRefineTest, ACutOffAnswerIsLoggedAndRepaired) {
  // Dropping 40 characters cuts the second item right after its start time. The repair then drops
  // that item and keeps "Hello there.", which covers 10 of the 23 visible input characters, about
  // 43 % and below the 70 % limit.
  const std::string cut = std::string(kAnswer.substr(0, kAnswer.size() - 40));
  stream_.script(std::string(kLite), {streamed(cut, "MAX_TOKENS")});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  // The one complete item recalls too little: the input comes back (short enough unsplit).
  EXPECT_EQ(*segments, kSegments);
  // The finish reason causes this warning but does not end the call: the text still goes on to be
  // parsed.
  EXPECT_EQ(refine_log()[2], "WARN [Sub:Refine] Multimodal streaming response hit MAX_TOKENS (length: " +
                                 std::to_string(cut.size()) + ")");
}

// An API error moves on to the next model, but a reply that arrived and cannot be read is returned
// as the error.
TEST_F(MultimodalRefineTest, AnUnreadableAnswerEndsTheWalk) {
  stream_.script(std::string(kLite), {streamed("I cannot listen to audio.")});
  // Scripted with a good answer, so that a walk going on to this model would succeed and make the
  // test fail.
  stream_.script(std::string(kFlash), {streamed(std::string(kAnswer))});
  const auto segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error(),
            "Failed to parse refinement response: expected value at line 1 column 1. Response: I cannot listen to "
            "audio.");
  EXPECT_TRUE(requests_to(GeminiStreamFake::stream_path(kFlash)).empty());
}

// The order of the checks matters: an empty input returns success before the key is looked at and
// before a line is logged.
TEST_F(MultimodalRefineTest, NoSegmentsNoKeyNoRequest) {
  forget_key();
  const auto empty = refine({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(refine_log().empty());
  // Same state, but now with segments, so the missing key becomes an error.
  const auto keyless = refine();
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), "Gemini API key not configured");
  // Covers both calls: neither the empty nor the keyless one may reach the network layer.
  EXPECT_TRUE(stream_.requests().empty());
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine::testing
