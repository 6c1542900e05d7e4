// The upload stage against a loopback Gemini file store: the "uploading" reports in chunk
// order, the records of the chunks that arrived, the failures it absorbs, and the start
// of the pre-analysis over the uploaded chunks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/ai_subtitles/pipeline/chunk_upload.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_fixture.hpp"
#include "fakes/gemini_files_fake.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using fakes::GeminiStreamFake;
using fakes::Reply;
namespace breaker = gemini_circuit_breaker;

// The file store fake, the upload and the header check on the analysis request share this one key,
// which shows that the pre-analysis goes out with the key of the upload.
constexpr std::string_view kUploadKey = "AIza-upload-key";
const std::string kAnalysisPath = "/v1beta/models/gemini-2.5-flash-lite:generateContent";

class ChunkUploadTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ASSERT_TRUE(gemini_.started());
    test_support::point_at(env_, gemini_);
  }

  // Chunk i starts at 300 * i seconds and lasts 250, so chunk 2 runs from 600 to 850. The gap of
  // 50 keeps a duration from being mistaken for the distance between two starts. The index in the
  // file name lets a test script a reply for one chunk alone.
  std::vector<transcription_core::ChunkAudioFile> chunks(std::size_t count) {
    std::vector<transcription_core::ChunkAudioFile> out;
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back(
          {write_file(fmt::format("vexorant_transcribe_chunk_{}_a1b2.mp3", i), fmt::format("audio {}", i)),
           transcription_core::AudioChunk{i, 300.0 * static_cast<double>(i), 300.0 * static_cast<double>(i) + 250.0}});
    }
    return out;
  }
  // The count goes in twice, as the number of files made and as the total that the reports show.
  UploadOutcome upload(std::size_t count, bool pre_analysis) {
    return upload_audio_chunks_task(std::string(kUploadKey), chunks(count), "auto", context(), count, pre_analysis,
                                    services());
  }
  // "message|progress|step/total" of each report.
  std::vector<std::string> reports() {
    // Each call also checks the phase of every report sent so far, so a report of another phase
    // fails the test that reads them. Four decimals keep floating-point noise out of the
    // comparison: 0.25 + 0.1 / 3 becomes "0.2833".
    std::vector<std::string> out;
    for (const auto& report : progress()) {
      EXPECT_EQ(report["phase"], "uploading");
      EXPECT_EQ(report["phase_label"], "phases.uploading");
      out.push_back(fmt::format("{}|{:.4f}|{}/{}", report["message"].get<std::string>(),
                                report["progress"].get<double>(), report["current_step"].get<int>(),
                                report["total_steps"].get<int>()));
    }
    return out;
  }

  // Declaration order matters: the file store fake is built on this server, so the server must be
  // constructed before it and destroyed after it.
  GeminiStreamFake gemini_{"stream-key-unused"};
  fakes::GeminiFilesFake files_{gemini_.server(), std::string(kUploadKey)};
  fakes::ScopedEnv env_;
};

TEST_F(ChunkUploadTest, AFailedChunkIsLeftOutAndTheOthersGoOnToThePreAnalysis) {
  // File names count chunks from zero and the log counts from one: "_chunk_1_" is the "chunk 2" of
  // the warning below.
  files_.script_for_name("_chunk_1_", {GeminiStreamFake::error(503, "UNAVAILABLE", "The service is unavailable.")});
  gemini_.server().route("POST", kAnalysisPath,
                         Reply::json(200, GeminiStreamFake::chunk(R"({"primary_language": "ja", "glossary": [], )"
                                                                  R"("speakers": [], "content_summary": null})",
                                                                  "STOP")));
  UploadOutcome outcome = upload(3, true);

  // The step counts chunks that arrived, not chunks tried: the third chunk is the second to arrive
  // and reports 2/3, at 0.25 + 0.1 * 2 / 3 = 0.3167. The closing report goes to 0.35 even though
  // one chunk is lost.
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "Uploading to Google...|0.2500|0/3",
                           "Uploading to Google (1/3)|0.2833|1/3",
                           "Uploading to Google (2/3)|0.3167|2/3",
                           "Uploaded 2/3 audio chunks|0.3500|2/3",
                       }));
  const auto stored = files_.stored();
  ASSERT_EQ(outcome.files.size(), 2u);
  EXPECT_EQ(outcome.files[0].chunk_index, 0u);
  // The survivor keeps its index 2 and its times from 600 to 850 instead of moving up into the
  // gap, so what is heard in it can still be placed on the media's timeline.
  EXPECT_EQ(outcome.files[1].chunk_index, 2u);
  EXPECT_EQ(outcome.files[1].path.filename(), "vexorant_transcribe_chunk_2_a1b2.mp3");
  EXPECT_DOUBLE_EQ(outcome.files[1].duration, 250.0);
  EXPECT_EQ(outcome.files[1].chunk, (transcription_core::AudioChunk{2, 600.0, 850.0}));
  EXPECT_EQ(outcome.files[0].uploaded_at, 1'700'000'000);
  // Looks each address up among the stored files, without relying on the order in which the store
  // lists them.
  for (const auto& file : outcome.files) {
    EXPECT_TRUE(std::ranges::any_of(stored, [&](const auto& s) { return s.uri == file.uri; })) << file.uri;
  }
  EXPECT_TRUE(
      logged("WARN [Sub:Pipeline] Failed to upload chunk 2: Gemini Files API error (503 Service "
             "Unavailable): provider_status=UNAVAILABLE http_status=503"));
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Uploaded audio chunk 3"));
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Audio upload complete"));
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Starting pre-analysis"));

  ASSERT_TRUE(outcome.pre_analysis.has_value());
  // Waiting comes before the look at the requests: until the analysis has finished, its request
  // may not have reached the server yet.
  const AnalysisValues values = wait_for_pre_analysis(*outcome.pre_analysis);
  EXPECT_EQ(values.language, "ja");
  std::vector<std::string> heard;
  for (const auto& request : gemini_.requests()) {
    // The same server also takes the uploads, so only the requests to the analysis path are read.
    if (request.path != kAnalysisPath) continue;
    EXPECT_EQ(request.header("x-goog-api-key"), std::string(kUploadKey));
    const nlohmann::json body = nlohmann::json::parse(request.body);
    for (const auto& part : body["contents"][0]["parts"]) {
      if (part.contains("fileData")) heard.push_back(part["fileData"]["fileUri"]);
    }
  }
  // Comparing the whole list checks the chunk order, that the failed chunk is absent, and that no
  // second request repeats the files.
  EXPECT_EQ(heard, (std::vector<std::string>{outcome.files[0].uri, outcome.files[1].uri}));
}

TEST_F(ChunkUploadTest, EveryChunkInCountsForOneTenthOfTheWayThroughThePhase) {
  UploadOutcome outcome = upload(4, false);
  // With four chunks each arrival adds 0.1 / 4 = 0.025. The last one already reaches 0.35, so the
  // closing report repeats that value with another message.
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "Uploading to Google...|0.2500|0/4",
                           "Uploading to Google (1/4)|0.2750|1/4",
                           "Uploading to Google (2/4)|0.3000|2/4",
                           "Uploading to Google (3/4)|0.3250|3/4",
                           "Uploading to Google (4/4)|0.3500|4/4",
                           "Uploaded 4 audio chunks|0.3500|4/4",
                       }));
  EXPECT_EQ(outcome.files.size(), 4u);
  EXPECT_FALSE(outcome.pre_analysis.has_value());  // not wanted, though every chunk arrived
  EXPECT_FALSE(logged("INFO [Sub:Pipeline] Starting pre-analysis"));
}

// An empty list and a list whose uploads are all refused end alike, with no files and no analysis.
// Only the closing message differs: "0" when nothing failed, "0/2" when two chunks did. A total of
// zero still gives proper progress values.
TEST_F(ChunkUploadTest, NoUploadedChunkStartsNoPreAnalysis) {
  UploadOutcome none = upload(0, true);
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"Uploading to Google...|0.2500|0/0", "Uploaded 0 audio chunks|0.3500|0/0"}));
  EXPECT_TRUE(none.files.empty());
  EXPECT_FALSE(none.pre_analysis.has_value());

  // Reports add up over the whole test, so those of the first upload have to go before the second
  // is compared.
  clear_events();
  // Three recorded failures are enough here to open the breaker. Its state outlives the test
  // object; the fixture's TearDown records a success so that the next test does not start with
  // uploads refused.
  for (int i = 0; i < 3; ++i) breaker::record_gemini_failure("Failed to call Gemini API: network down");
  UploadOutcome refused = upload(2, true);
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"Uploading to Google...|0.2500|0/2", "Uploaded 0/2 audio chunks|0.3500|0/2"}));
  EXPECT_TRUE(refused.files.empty());
  EXPECT_FALSE(refused.pre_analysis.has_value());
  // The refusal comes before any network traffic: the server has seen no request from either
  // upload.
  EXPECT_TRUE(gemini_.requests().empty());
  EXPECT_FALSE(logged("INFO [Sub:Pipeline] Starting pre-analysis"));
  std::size_t refusals = 0;
  for (const auto& line : log()) {
    // The rest of the line tells the remaining time, which can vary, so only the fixed parts are
    // matched. Each match adds one, and two means that every chunk gets its own warning rather
    // than the first refusal ending the loop.
    refusals += line.starts_with("WARN [Sub:Pipeline] Failed to upload chunk ") &&
                line.find(": Gemini service cooldown is active, skipping audio upload for about ") != std::string::npos;
  }
  EXPECT_EQ(refusals, 2u);
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
