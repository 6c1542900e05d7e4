// The speech stage against a loopback speech-to-text provider: the provider's key, times
// moved onto the whole timeline, URIs, the cancel stop, and the verdict texts over all
// chunks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/ai_subtitles/pipeline/pipeline_fixture.hpp"
#include "commands/ai_subtitles/pipeline/speech_recognition.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using fakes::TranscriptionApi;
using fakes::TranscriptionFake;
using transcription_core::AudioChunk;
using transcription_core::ChunkAudioFile;

// Covers the speech stage in three parts: the requests per chunk, the joining of results with
// their plan entries and URIs, and the verdict over all of them. The fixture points both providers
// at loopback fakes and writes chunk files whose names carry the index, which the handlers read
// back to choose an answer, so the order of arrival plays no part. A test must store the key it
// needs before it calls recognise. The plain tests at the end call the assembly and the verdict
// directly and need no server or store.
class SpeechRecognitionTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // Both providers are redirected even where a test uses one of them, so a request to the wrong
    // one lands in a fake that can be checked.
    test_support::point_at(env_, groq_, openai_);
  }
  // Chunk i of 300 s from 300 i, in a file whose name tells the fake which chunk it is.
  std::vector<ChunkAudioFile> chunks(std::size_t count) {
    std::vector<ChunkAudioFile> out;
    for (std::size_t i = 0; i < count; ++i) {
      // Index 2, for instance, spans 600 to 900 s. These starts are the offsets that the stage
      // adds to the provider's times.
      const double start = 300.0 * static_cast<double>(i);
      out.push_back({write_file(fmt::format("chunk-{}.mp3", i), "mp3 bytes"), AudioChunk{i, start, start + 300.0}});
    }
    return out;
  }
  // Drops the six characters of "chunk-" and lets stoul stop at the dot, so "chunk-2.mp3" gives 2.
  // A request without a file part gives 999, which no list here reaches.
  static std::size_t chunk_of(const fakes::RecordedRequest& request) {
    for (const auto& part : request.parts()) {
      if (part.name == "file" && part.file_name) return std::stoul(part.file_name->substr(6));
    }
    return 999;
  }
  std::expected<std::vector<ChunkTranscript>, std::string> recognise(
      const std::vector<ChunkAudioFile>& list, const std::string& model = "groq:whisper-large-v3-turbo") {
    // The list of URIs is empty, so no transcript from these runs carries an audio URI.
    return run_speech_recognition(list, {}, model, context(), services());
  }

  TranscriptionFake groq_{TranscriptionApi::Groq, "gsk_speech_key"};
  TranscriptionFake openai_{TranscriptionApi::OpenAi, "sk-speech-key"};
  fakes::ScopedEnv env_;
};

TEST_F(SpeechRecognitionTest, MovesEveryChunksTimesByTheChunksStart) {
  store_key("groq", "gsk_speech_key");
  groq_.answer_with([this](const fakes::RecordedRequest& request) {
    const std::size_t i = chunk_of(request);
    // The times are relative to the chunk's own file and the same for each chunk, so differences
    // in the result come from the offset alone.
    return groq_.answer_to(
        request, fakes::Transcript{
                     .text = fmt::format(" part {}", i),
                     .segments = std::vector<fakes::SpokenSegment>{{1.0, 2.5, fmt::format(" part {}", i)}},
                     .words = std::vector<fakes::SpokenWord>{{" part", 1.5, 2.0}, {fmt::format(" {}", i), 2.0, 2.5}},
                 });
  });
  auto transcripts = recognise(chunks(3));
  ASSERT_TRUE(transcripts.has_value()) << transcripts.error();
  ASSERT_EQ(transcripts->size(), 3u);
  // The last chunk has the largest offset, 600 s: the word at 1.5 s moves to 601.5 and the segment
  // from 1.0 to 2.5 s moves to 601.0 to 602.5.
  const ChunkTranscript& last = (*transcripts)[2];
  EXPECT_EQ(last.chunk_index, 2u);
  EXPECT_EQ(last.chunk, (AudioChunk{2, 600.0, 900.0}));
  ASSERT_EQ(last.words.size(), 2u);
  EXPECT_DOUBLE_EQ(last.words[0].start, 601.5);
  EXPECT_DOUBLE_EQ(last.words[1].end, 602.5);
  ASSERT_EQ(last.segments.size(), 1u);
  EXPECT_DOUBLE_EQ(last.segments[0].start, 601.0);
  EXPECT_DOUBLE_EQ(last.segments[0].end, 602.5);
  EXPECT_EQ(last.audio_uri, std::nullopt);
  // The first chunk starts at 0, so its times stay as the provider gave them.
  EXPECT_DOUBLE_EQ((*transcripts)[0].words[0].start, 1.5);

  const auto requests = groq_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The stage has no language or prompt to pass on here, and the fields must then be absent from
  // the form rather than empty.
  for (const auto& request : requests) {
    EXPECT_EQ(TranscriptionFake::key_of(request), "gsk_speech_key");
    EXPECT_EQ(TranscriptionFake::field(request, "model"), "whisper-large-v3-turbo");
    EXPECT_EQ(TranscriptionFake::field(request, "language"), std::nullopt);
    EXPECT_EQ(TranscriptionFake::field(request, "prompt"), std::nullopt);
  }
  EXPECT_TRUE(logged("INFO [Sub:Transcribe] Starting speech recognition for 3 chunks"));
  EXPECT_TRUE(logged("DEBUG [Sub:Transcribe] Chunk 3 transcribed: 1 segments, 2 words, audio_uri=false"));
  EXPECT_TRUE(logged("INFO [Sub:Transcribe] Completed: 3/3 chunks successful"));
}

TEST_F(SpeechRecognitionTest, AFailedChunkAndAChunkWithoutWordsAreBothMissing) {
  store_key("groq", "gsk_speech_key");
  groq_.answer_with([this](const fakes::RecordedRequest& request) {
    // Index 1 gets an error and index 3 a transcript with text and a segment but no words. Both
    // count as missing, so it is the words that decide, not whether the request succeeded.
    const std::size_t i = chunk_of(request);
    if (i == 1) return TranscriptionFake::error(400, "Audio file is too short", "invalid_request_error", std::nullopt);
    fakes::Transcript transcript{.text = " hi", .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.0, " hi"}}};
    if (i != 3) transcript.words = std::vector<fakes::SpokenWord>{{" hi", 0.0, 1.0}};
    return groq_.transcript(transcript);
  });
  auto transcripts = recognise(chunks(5));
  ASSERT_FALSE(transcripts.has_value());
  // Index 1 spans 300 to 600 s, written 5:00-10:00, and index 3 spans 900 to 1200 s, written
  // 15:00-20:00. That leaves 5 - 2 = 3 chunks. One missing chunk is enough to fail the stage, and
  // no partial result is returned.
  EXPECT_EQ(transcripts.error(),
            "Partial transcription failed\nSucceeded: 3/5 chunks\nMissing time ranges: 5:00-10:00, 15:00-20:00\n"
            "Retry the task to generate complete subtitles");
  bool chunk_error_logged = false;
  for (const auto& line : log())
    chunk_error_logged |= line.starts_with("ERROR [Sub:Transcribe] Chunk 2 failed: API error (400");
  EXPECT_TRUE(chunk_error_logged);
  EXPECT_TRUE(
      logged("ERROR [Sub:Transcribe] Partial failure: 3/5 chunks successful, missing: 5:00-10:00, 15:00-20:00"));
}

TEST_F(SpeechRecognitionTest, NoUsableKeyStopsTheStageBeforeAnyRequest) {
  struct Case {
    std::string model;
    std::optional<std::string> stored_groq;  // stored as it is, without encryption
    std::string error;
  };
  // A missing value, a value stored in plain text and a blank one all count as no key. The models
  // also show how the provider is chosen: no prefix or an unknown one means Groq, and "OpenAI" is
  // recognised despite its capitals.
  const Case cases[] = {
      {"groq:whisper-large-v3", std::nullopt, "Groq API key not configured. Please set it in Settings first."},
      {"whisper-1", std::string("gsk_plaintext_value"),
       "Groq API key not configured. Please set it in Settings first."},
      {"other:x", std::string("   "), "Groq API key not configured. Please set it in Settings first."},
      {"OpenAI:whisper-1", std::nullopt, "OpenAI API key not configured. Please set it in Settings first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // Removes the row left by the case before, which would otherwise give this case a stored value
    // it does not expect.
    exec("DELETE FROM preferences");
    if (c.stored_groq) {
      exec(fmt::format("INSERT INTO preferences (key, value, updated_at) VALUES ('api_keys.groq.key', '{}', 1)",
                       *c.stored_groq));
    }
    auto transcripts = recognise(chunks(1), c.model);
    ASSERT_FALSE(transcripts.has_value());
    EXPECT_EQ(transcripts.error(), c.error);
  }
  // Checked once after the loop, because the fakes keep their requests across the cases. The
  // progress is empty too, so the key is looked up before the stage reports anything.
  EXPECT_TRUE(groq_.requests().empty());
  EXPECT_TRUE(openai_.requests().empty());
  EXPECT_TRUE(progress().empty());
}

TEST_F(SpeechRecognitionTest, TheOpenAiModelReadsTheOpenAiKey) {
  // The Groq key is left out on purpose: success then means that the model's prefix chose which
  // key was read.
  store_key("openai", "sk-speech-key");
  openai_.answer_with([this](const fakes::RecordedRequest& request) {
    return openai_.answer_to(
        request, fakes::Transcript{.text = " hi", .words = std::vector<fakes::SpokenWord>{{" hi", 0.2, 0.6}}});
  });
  auto transcripts = recognise(chunks(1), "openai:whisper-1");
  ASSERT_TRUE(transcripts.has_value()) << transcripts.error();
  EXPECT_EQ(TranscriptionFake::field(openai_.requests().at(0), "model"), "whisper-1");
  // The answer had words but no segments, which is enough for a chunk to count as transcribed.
  EXPECT_TRUE(transcripts->at(0).segments.empty());
}

TEST_F(SpeechRecognitionTest, ACancelBeforeTheFirstChunkEndsAsCancelled) {
  // With a key in place, the run cannot end on the missing-key error, and the cancel is the one
  // reason left to stop.
  store_key("groq", "gsk_speech_key");
  cancel();
  auto transcripts = recognise(chunks(3));
  ASSERT_FALSE(transcripts.has_value());
  EXPECT_EQ(transcripts.error(), "Cancelled");
  EXPECT_TRUE(groq_.requests().empty());
  // The whole list is compared, so one line is written for the stop and not one for each of the
  // three chunks.
  EXPECT_EQ(test_support::LogCapture::instance().lines("vexorant_lib::commands::transcription_core"),
            std::vector<std::string>{"INFO [Sub:Concurrent] Cancellation detected, stopping chunk processing"});
}

// The flag decides whether the chunk gets a word, and so whether the verdict counts it as present
// or missing.
ChunkTranscript transcript(std::size_t index, double start, double end, bool words) {
  ChunkTranscript out;
  out.chunk_index = index;
  out.chunk = AudioChunk{index, start, end};
  if (words) out.words = {{start, start + 1.0, "w"}};
  return out;
}

// Builds count chunks of 300 s laid end to end; the indexes in missing get no words. For example,
// plan(3, {1}) lacks 5:00-10:00.
std::vector<ChunkTranscript> plan(std::size_t count, const std::vector<std::size_t>& missing) {
  std::vector<ChunkTranscript> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(transcript(i, 300.0 * static_cast<double>(i), 300.0 * static_cast<double>(i + 1),
                             std::ranges::find(missing, i) == missing.end()));
  }
  return out;
}

// When no chunk has words, the first error is the verdict, or "Unknown error" if there is none.
// When some have words, the verdict lists the gaps instead, and when all have them the transcripts
// are returned.
TEST(SpeechVerdict, NamesTheMissingRangesOrTheFirstError) {
  struct Case {
    std::string name;
    std::vector<ChunkTranscript> transcripts;
    std::vector<std::string> errors;
    std::string error;  // empty: success
  };
  const std::string partial = "Partial transcription failed\nSucceeded: ";
  // Up to three ranges are written out and the rest are counted, so the gaps 2, 5, 6 and 8 of ten
  // give three ranges "and 1 more chunks". Neighbouring gaps are not merged. Bounds are cut to
  // whole seconds, 59.9 becoming 0:59, and minutes run on past the hour, 3600 s becoming 60:00.
  const Case cases[] = {
      {"all there", plan(3, {}), {}, ""},
      {"the one chunk failed",
       plan(1, {0}),
       {"API request failed: timed out"},
       "Transcription failed: API request failed: timed out"},
      {"the lowest index's error", plan(2, {0, 1}), {"first", "second"}, "Transcription failed: first"},
      {"nothing started", {}, {}, "Transcription failed: Unknown error"},
      {"no words and no error", plan(2, {0, 1}), {}, "Transcription failed: Unknown error"},
      {"three missing",
       plan(6, {0, 2, 4}),
       {},
       partial + "3/6 chunks\nMissing time ranges: 0:00-5:00, 10:00-15:00, 20:00-25:00\nRetry the task to generate "
                 "complete subtitles"},
      {"four missing",
       plan(10, {2, 5, 6, 8}),
       {},
       partial + "6/10 chunks\nMissing time ranges: 10:00-15:00, 25:00-30:00, 30:00-35:00 and 1 more chunks\nRetry "
                 "the task to generate complete subtitles"},
      {"seven missing",
       plan(8, {1, 2, 3, 4, 5, 6, 7}),
       {},
       partial + "1/8 chunks\nMissing time ranges: 5:00-10:00, 10:00-15:00, 15:00-20:00 and 4 more chunks\nRetry "
                 "the task to generate complete subtitles"},
      {"odd bounds",
       {transcript(0, 0.0, 59.9, true), transcript(1, 59.9, 359.9, false), transcript(2, 3600.0, 3900.0, false)},
       {},
       partial + "1/3 chunks\nMissing time ranges: 0:59-5:59, 60:00-65:00\nRetry the task to generate complete "
                 "subtitles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = speech_verdict(c.transcripts, c.errors);
    if (c.error.empty()) {
      ASSERT_TRUE(verdict.has_value()) << verdict.error();
      // On success the transcripts have to come back unchanged.
      EXPECT_EQ(*verdict, c.transcripts);
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error(), c.error);
    }
  }
}

TEST(SpeechAssembly, KeepsEachChunksPlanEntryAndItsLastUri) {
  // The entries are added in the order 3, 0, 7, as chunks may finish in any order, while the
  // result below is sorted by index.
  std::vector<transcription_core::ChunkTranscriptionEntry> entries;
  entries.push_back(
      {3, model::WhisperVerboseJson{" c", std::nullopt, std::vector<model::WhisperWord>{{0.5, 1.0, "c"}}, "en"}});
  // A failed chunk still gets a transcript with its URI but no words, so the verdict can name its
  // range. Its error goes into the separate list.
  entries.push_back({0, std::unexpected(std::string("API request failed: boom"))});
  // Index 7 has no counterpart in the plan below, so its span falls back to 0 to 0 instead of the
  // entry being dropped.
  entries.push_back({7, model::WhisperVerboseJson{}});
  const std::vector<ChunkAudioFile> chunks = {{"a.mp3", AudioChunk{0, 0.0, 300.0}},
                                              {"d.mp3", AudioChunk{3, 900.0, 1200.0}}};
  // Index 3 appears twice, and the later URI must win.
  const std::vector<ChunkAudioUri> uris = {{3, "files/old"}, {0, "files/zero"}, {3, "files/new"}};

  auto [transcripts, errors] = assemble_chunk_transcripts(entries, chunks, uris);
  ASSERT_EQ(transcripts.size(), 3u);
  EXPECT_EQ(transcripts[0].chunk_index, 0u);
  EXPECT_EQ(transcripts[0].audio_uri, "files/zero");
  EXPECT_TRUE(transcripts[0].words.empty());
  EXPECT_EQ(transcripts[1].audio_uri, "files/new");
  // The chunk with index 3 starts at 900 s, so its word at 0.5 s moves to 900.5. The start is
  // found by the chunk's index, as its place in the plan is 1.
  EXPECT_DOUBLE_EQ(transcripts[1].words[0].start, 900.5);
  EXPECT_EQ(transcripts[2].chunk, (AudioChunk{7, 0.0, 0.0}));  // no plan entry of its own
  EXPECT_EQ(transcripts[2].audio_uri, std::nullopt);
  EXPECT_EQ(errors, std::vector<std::string>{"API request failed: boom"});
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
