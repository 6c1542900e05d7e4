// The refinement stage and its workers over a loopback Gemini: the mode, audio or text
// refinement per chunk, skipped chunks, the progress per joined worker, the merge by
// chunk and start, the fall-back after a transient failure and the permanent error.
#include <gtest/gtest.h>

#include "commands/ai_subtitles/pipeline/pipeline_fixture.hpp"
#include "commands/ai_subtitles/pipeline/refinement_stage.hpp"
#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using fakes::GeminiStreamFake;
using fakes::Reply;
using model::SubtitleSegment;

// Runs the refinement stage over four hand-built chunk transcripts, with answers from a fake
// Gemini server. The route picks an answer by the file URI in the request body and otherwise gives
// the shared text reply, so a test steers the outcome by changing a reply, the transcripts or the
// mode before it calls refine. The stage's inputs point at the fixture's own members, which is how
// such changes reach it. The checks then read the returned segments, the progress events, the log
// and the uploaded file on disk.
ChunkTranscript chunk(std::size_t index, std::vector<model::WhisperSegment> segments,
                      std::vector<model::WhisperWord> words, std::optional<std::string> uri = std::nullopt) {
  return ChunkTranscript{index,
                         {index, 10.0 * static_cast<double>(index), 10.0 * static_cast<double>(index + 1)},
                         std::move(segments),
                         std::move(words),
                         std::move(uri)};
}

// Chunk 1 has audio; chunk 2 has words but no segments and no audio; chunk 3 is silent;
// chunk 4's words (and so its span) overlap chunk 1's.
std::vector<ChunkTranscript> transcripts() {
  // The indexes count from zero while the log counts from one, so index 1 appears there as chunk
  // 2. By default index i spans 10 i to 10 (i + 1) seconds.
  std::vector<ChunkTranscript> chunks = {
      chunk(0, {{0.0, 2.0, "hello there"}}, {{0.0, 1.0, "hello"}, {1.0, 2.0, "there"}}, "files/c0"),
      chunk(1, {}, {{10.0, 11.0, "general"}, {11.0, 12.0, "kenobi"}}),
      chunk(2, {{20.0, 21.0, "..."}}, {}),
      chunk(3, {{1.5, 1.8, "you are"}}, {{1.5, 1.6, "you"}, {1.6, 1.8, "are"}}, "files/c3"),
  };
  // By default index 3 would span 30 to 40 s. Moving it to 1 to 2 s makes it fit its words at 1.5
  // to 1.8 s, so its cue has to land between those of the first two chunks.
  chunks[3].chunk = {3, 1.0, 2.0};
  return chunks;
}

class RefinementStageTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    test_support::point_at(env_, gemini_);
    store_key("gemini", "AIza-refine-stage");
    // Audio requests are told apart by their file; text requests get one proofread line
    // of the first two words, whatever the chunk.
    gemini_.server().route("POST", GeminiStreamFake::stream_path("gemini-2.5-flash-lite"),
                           [this](const fakes::RecordedRequest& request) {
                             // The workers run in parallel and their requests can arrive in any
                             // order, so the answer depends on the body and not on the turn. The
                             // replies are read at request time, which lets a test replace them
                             // after the set-up.
                             const std::string body = request.body;
                             if (body.find("files/c0") != std::string::npos) {
                               return testing::GeminiModelFixture::answer(first_audio_reply_);
                             }
                             if (body.find("files/c3") != std::string::npos) {
                               return testing::GeminiModelFixture::answer(
                                   R"([{"start": 1.5, "end": 1.8, "text": "You are."}])");
                             }
                             return text_reply_;
                           });
  }
  std::expected<std::vector<SubtitleSegment>, std::string> refine(const std::string& mode, bool need_upload = true) {
    inputs_.refinement_mode = mode;
    inputs_.need_upload = need_upload;
    return run_refinement_stage(inputs_, context(), services());
  }
  // Counts the requests that refer to an uploaded file; each comparison adds 0 or 1.
  std::size_t audio_requests() const {
    std::size_t count = 0;
    for (const auto& request : gemini_.requests()) count += request.body.find("fileData") != std::string::npos;
    return count;
  }
  // "message|progress|step/total" of each "refining" report.
  std::vector<std::string> reports() {
    // Null steps are printed as 0, so the opening report, which has no steps, reads 0/0. The phase
    // is checked here too, so a report from another phase fails whichever test asked for the list.
    std::vector<std::string> out;
    for (const auto& report : progress()) {
      EXPECT_EQ(report["phase"], "refining");
      out.push_back(fmt::format("{}|{:.4f}|{}/{}", report["message"].get<std::string>(),
                                report["progress"].get<double>(),
                                report["current_step"].is_null() ? 0 : report["current_step"].get<int>(),
                                report["total_steps"].is_null() ? 0 : report["total_steps"].get<int>()));
    }
    return out;
  }

  GeminiStreamFake gemini_{"AIza-refine-stage"};
  fakes::ScopedEnv env_;
  std::string first_audio_reply_ = R"([{"start": 0.0, "end": 2.0, "text": "Hello there."}])";
  // The two numbers are word indexes within the chunk, both included. The cue takes its times from
  // those words: 0 to 1 gives 10.0 to 12.0 in the second chunk and 1.5 to 1.8 in the fourth.
  Reply text_reply_ =
      testing::GeminiModelFixture::answer(R"([{"text": "General Kenobi.", "word_start": 0, "word_end": 1}])");
  std::vector<ChunkTranscript> transcripts_ = transcripts();
  // These lines differ in number and text from what the refinement returns, so a test can tell
  // which of the two it got.
  std::vector<SubtitleSegment> presegmented_ = {{0.0, 2.0, "hello there"}, {10.0, 12.0, "generalkenobi"}};
  AnalysisValues analysis_{{}, {}, "en", std::nullopt};
  // The file really exists on disk, so the tests can check whether the stage removes it.
  std::vector<UploadedFile> uploaded_ = {{write_file("c0.mp3", "audio"), "files/c0", 0, 0, 10.0, {}}};
  // Holds the addresses of the members above, so they must be declared first and live as long.
  // Assigning a new list to transcripts_ keeps its address and is therefore seen by the stage.
  RefinementStageInputs inputs_{"",        "gemini-2.5-flash-lite", true, &transcripts_, &presegmented_, &analysis_,
                                &uploaded_};
};

TEST_F(RefinementStageTest, AudioModeHearsTheUploadedChunksAndReadsTheOthersAsText) {
  auto refined = refine("audio");
  ASSERT_TRUE(refined.has_value()) << refined.error();
  // The fourth chunk's cue at 1.5 s comes before the second chunk's at 10.0 s, so the result
  // follows the start times and not the chunk indexes.
  EXPECT_EQ(*refined, (std::vector<SubtitleSegment>{
                          {0.0, 2.0, "Hello there."}, {1.5, 1.8, "You are."}, {10.0, 12.0, "General Kenobi."}}));
  // The first and fourth chunks are sent as audio. The second goes out as text, and the third
  // sends nothing because it has no words.
  EXPECT_EQ(audio_requests(), 2u);
  // The phase covers 0.70 to 0.90, so one joined worker of four adds 0.05. The total still counts
  // the skipped chunk, which is why the reports end at 3/4.
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "Starting parallel subtitle refinement...|0.7000|0/0",
                           "Refining subtitles (1/4)|0.7500|1/4",
                           "Refining subtitles (2/4)|0.8000|2/4",
                           "Refining subtitles (3/4)|0.8500|3/4",
                       }));
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Starting PARALLEL per-chunk AUDIO refinement for 4 chunks"));
  EXPECT_TRUE(logged("INFO [Sub:Refine] Refining chunk 1 with 1 segments (multi-modal)"));
  EXPECT_TRUE(logged("INFO [Sub:Refine] Chunk 1 refined: 1 -> 1 segments"));
  EXPECT_TRUE(logged("WARN [Sub:Refine] Chunk 2 has no audio URI, using text-only fallback"));
  EXPECT_FALSE(logged("INFO [Sub:Refine] Chunk 2 refined: 1 -> 1 segments"));
  EXPECT_TRUE(logged("WARN [TranscribeWithRefine:V2] Chunk 3 has no words, skipping refinement"));
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] AUDIO refinement completed: 3 total segments"));
  // The first number counts the segments in the transcripts, 1 + 0 + 1 + 1 = 3, and the second the
  // refined cues.
  EXPECT_TRUE(logged("INFO [Sub:Refine] ✓ Completed in 0.0s (3 → 3 segments, gemini-2.5-flash-lite)"));
  EXPECT_FALSE(std::filesystem::exists(uploaded_[0].path));  // the uploaded chunk files go once all have ended
}

// An audio answer whose times leave the chunk (0 to 10 s) is not taken: the chunk keeps
// its own segments instead of cues at negative times or hours past the media's end.
TEST_F(RefinementStageTest, AudioTimesOutsideTheChunkKeepTheChunksOwnSegments) {
  // The start lies before 0 s and the end after 10 s. The lower-case "hello there" in the result
  // marks the chunk's own segment, while the other chunks are refined as usual.
  first_audio_reply_ = R"([{"start": -40, "end": 9000, "text": "Hello there."}])";
  auto refined = refine("audio");
  ASSERT_TRUE(refined.has_value()) << refined.error();
  EXPECT_EQ(*refined, (std::vector<SubtitleSegment>{
                          {0.0, 2.0, "hello there"}, {1.5, 1.8, "You are."}, {10.0, 12.0, "General Kenobi."}}));
}

TEST_F(RefinementStageTest, TextModeRefinesEveryChunkWithWordsFromItsWords) {
  auto refined = refine("text", false);
  ASSERT_TRUE(refined.has_value()) << refined.error();
  // Each chunk gets the same reply, so the texts are equal and the times alone show that each cue
  // was placed by its own chunk's words.
  EXPECT_EQ(*refined,
            (std::vector<SubtitleSegment>{
                {0.0, 2.0, "General Kenobi."}, {1.5, 1.8, "General Kenobi."}, {10.0, 12.0, "General Kenobi."}}));
  EXPECT_EQ(audio_requests(), 0u);
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Starting text refinement"));
  EXPECT_TRUE(logged("INFO [Sub:Refine] Refining chunk 2 with 1 segments (text-only)"));  // grouped from its words
  // Text mode leaves out the chunk without words silently; the warning belongs to the audio
  // worker.
  EXPECT_FALSE(logged("WARN [TranscribeWithRefine:V2] Chunk 3 has no words, skipping refinement"));
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] TEXT-ONLY refinement completed: 3 total segments"));
  EXPECT_TRUE(std::filesystem::exists(uploaded_[0].path));
  bool stages_sent = false;
  for (const auto& event : events()) stages_sent |= event.name == "ai-subtask:stream-chunk";
  EXPECT_TRUE(stages_sent);
}

TEST_F(RefinementStageTest, ModeNoneKeepsThePreSegmentedLines) {
  // need_upload stays true here, yet nothing is sent and the uploaded file is kept.
  auto refined = refine("none");
  ASSERT_TRUE(refined.has_value());
  EXPECT_EQ(*refined, presegmented_);
  EXPECT_TRUE(gemini_.requests().empty());
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Refinement disabled"));
  // The 3 still counts the transcripts' segments, while the 2 counts the pre-segmented lines that
  // are returned.
  EXPECT_TRUE(logged("INFO [Sub:Refine] ✓ Completed in 0.0s (3 → 2 segments, gemini-2.5-flash-lite)"));
  EXPECT_TRUE(std::filesystem::exists(uploaded_[0].path));
}

TEST_F(RefinementStageTest, AnUnknownModeWithoutUploadsRefinesAsTextThroughTheAudioWorker) {
  // The first and fourth chunks carry URIs by default. Without clearing them the stage would still
  // have audio to send and would not reach the fall-back.
  for (auto& transcript : transcripts_) transcript.audio_uri.reset();
  auto refined = refine("", false);
  ASSERT_TRUE(refined.has_value()) << refined.error();
  EXPECT_EQ(audio_requests(), 0u);
  EXPECT_TRUE(
      logged("WARN [Sub:Pipeline] Audio refinement requested but no audio uploaded, falling back to text-only"));
  EXPECT_TRUE(logged("WARN [Sub:Refine] Chunk 1 has no audio URI, using text-only fallback"));
}

TEST_F(RefinementStageTest, ATransientFailureKeepsTheChunksOwnSegmentsCut) {
  // The two words cannot supply the long sentence, so cues made after the failure must come from
  // the segment. Its 9 s give the splitter something to cut.
  transcripts_ = {chunk(0, {{0.0, 9.0, "a very long line that runs on and on, with a pause here. And then it goes on"}},
                        {{0.0, 4.0, "a"}, {4.0, 9.0, "line"}})};
  text_reply_ = GeminiStreamFake::error(503, "UNAVAILABLE", "The model is overloaded.");
  auto refined = refine("text", false);
  ASSERT_TRUE(refined.has_value()) << refined.error();
  EXPECT_GT(refined->size(), 1u);  // cut where the 9 s line can be cut
  // The number of pieces is left open, but together they must still begin and end where the
  // original segment did.
  EXPECT_DOUBLE_EQ(refined->front().start, 0.0);
  EXPECT_DOUBLE_EQ(refined->back().end, 9.0);
  bool fell_back = false;
  // The error text stands in the middle of the line, so just its fixed start and end are compared.
  for (const auto& line : log())
    fell_back |= line.starts_with("WARN [Sub:Refine] Chunk 1 text-only failed: ") && line.ends_with(", using original");
  EXPECT_TRUE(fell_back);
}

TEST_F(RefinementStageTest, APermanentFailureFailsTheStageAfterEveryWorker) {
  exec("DELETE FROM preferences");  // no key: every worker's refinement refuses at once
  auto refined = refine("text", false);
  ASSERT_FALSE(refined.has_value());
  EXPECT_EQ(refined.error(), "Gemini API key not configured");
  std::size_t failed = 0;
  for (const auto& line : log())
    failed += line == "ERROR [Sub:Pipeline] Subtitle chunk failed with a non-retryable error";
  // The three chunks with words each fail and are each logged, so one failure does not stop the
  // others from being joined. The chunk without words has nothing to refine and does not count.
  EXPECT_EQ(failed, 3u);
  EXPECT_TRUE(logged("ERROR [Sub:Refine] Chunk 1 failed with permanent error: Gemini API key not configured"));
  EXPECT_EQ(reports().size(), 1u);  // only the start of the phase

  clear_events();
  // The key is still gone, so the audio worker fails as well. Its second chunk has no URI and
  // fails on the text-only path, which has a log text of its own.
  auto audio = refine("audio");
  ASSERT_FALSE(audio.has_value());
  EXPECT_EQ(audio.error(), "Gemini API key not configured");
  EXPECT_TRUE(
      logged("ERROR [Sub:Refine] Chunk 2 text-only failed with permanent error: Gemini API key not configured"));
  EXPECT_FALSE(std::filesystem::exists(uploaded_[0].path));  // removed before the error is returned
}

TEST_F(RefinementStageTest, ACancelSeenAtThePhaseEndsTheRun) {
  // The stop is set before the stage starts, so it has to be noticed before a worker sends
  // anything.
  cancel();
  auto refined = refine("audio");
  ASSERT_FALSE(refined.has_value());
  EXPECT_EQ(refined.error(), "Cancelled");
  EXPECT_TRUE(gemini_.requests().empty());
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
