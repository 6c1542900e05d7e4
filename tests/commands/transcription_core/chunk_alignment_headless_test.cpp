// Words land on the media's timeline, in every chunk: a tone pattern with known onsets,
// long enough to be cut into several chunks, goes through `vexorant --headless` against a
// loopback Groq that finds the onsets in each uploaded chunk with ffmpeg's silence
// detection and answers one word per onset, at the chunk's own times. A chunk whose audio
// does not begin at its planned start (the last chunk's encoder-delay header, an audio
// track that starts after the video) moves its words off their true onsets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/case_names.hpp"
#include "support/completed_subtask.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;

constexpr double kBeepsLength = 450.0;  // seconds: more than one 300 s chunk
constexpr double kFirstBeep = 1.0;
constexpr double kBeepPeriod = 7.0;
constexpr double kBeepDuration = 0.3;
constexpr double kTolerance = 0.1;

// The onsets of the 0.3 s beeps (1 kHz, 8 kHz mono) in the generated audio.
std::vector<double> expected_onsets(double delay) {
  std::vector<double> onsets;
  for (double t = kFirstBeep; t + kBeepDuration < kBeepsLength; t += kBeepPeriod) onsets.push_back(t + delay);
  return onsets;
}

fs::path make_beeps(const fs::path& file) {
  test_support::make_media(
      {"-f", "lavfi", "-i",
       fmt::format("aevalsrc='if(gte(t,{0})*lt(mod(t-{0},{1}),{2}),0.5*sin(2*PI*1000*t),0)':s=8000:d={3}", kFirstBeep,
                   kBeepPeriod, kBeepDuration, kBeepsLength),
       "-ac", "1", file.string()});
  return file;
}

// Where sound begins after silence in an audio file: only an onset that a later silence
// follows (the beep's own end) counts.
std::vector<double> onsets_in(const fs::path& audio) {
  std::vector<double> onsets;
  for (const test_support::SoundSpan& sound : test_support::sounds_in(audio, "silencedetect=n=-30dB:d=0.2")) {
    onsets.push_back(sound.start);
  }
  return onsets;
}

struct AlignmentCase {
  const char* name;
  const char* task_type;
  bool delayed_mp4;
  TEST_CASE_PRINTS_NAME(AlignmentCase)
};

class ChunkAlignmentTest : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(ChunkAlignmentTest, EveryWordLandsOnItsOnset) {
  const AlignmentCase& c = GetParam();
  test_support::TempDir home;
  const fs::path beeps = make_beeps(home.path() / "beeps.wav");
  const fs::path media = c.delayed_mp4 ? test_support::make_video_with_sound(beeps, home.path() / "talk.mp4",
                                                                             kBeepsLength + 2.0, 2.0, "32k")
                                       : beeps;
  const std::vector<double> expected = expected_onsets(c.delayed_mp4 ? 2.0 : 0.0);

  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, "gsk_alignment_key");
  ASSERT_TRUE(groq.started());
  std::atomic<int> chunk_files{0};
  groq.answer_with([&](const fakes::RecordedRequest& request) {
    fakes::Transcript transcript{
        .text = "", .segments = std::vector<fakes::SpokenSegment>{}, .words = std::vector<fakes::SpokenWord>{}};
    for (const fakes::RecordedPart& part : request.parts()) {
      if (part.name != "file") continue;
      const fs::path chunk = home.path() / fmt::format("heard_{}_{}", chunk_files++, part.file_name.value_or("a.mp3"));
      std::ofstream(chunk, std::ios::binary) << part.data;
      for (const double onset : onsets_in(chunk)) {
        transcript.words->push_back({" beep", onset, onset + kBeepDuration});
        transcript.segments->push_back({onset, onset + kBeepDuration, " beep"});
        *transcript.text += " beep";
        transcript.duration = onset + kBeepDuration;
      }
    }
    return groq.answer_to(request, transcript);
  });

  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("groq", groq, "gsk_alignment_key")});
  ASSERT_TRUE(app.ready());
  const bool refine = std::string_view(c.task_type) == "transcribe_with_refine";
  const nlohmann::json entry = test_support::media_entry(
      c.task_type, media, refine ? test_support::speech_only_refine_options() : nlohmann::json());
  const nlohmann::json subtask = test_support::completed_subtask(app, test_support::media_group_request(media, entry));
  ASSERT_FALSE(subtask.is_null());
  EXPECT_GE(chunk_files.load(), 2) << "the audio was not cut into several chunks";

  std::ifstream detailed(subtask["output"]["verbose_json_path"].get<std::string>());
  const nlohmann::json result = nlohmann::json::parse(detailed, nullptr, false);
  ASSERT_TRUE(result.contains("words")) << result.dump();
  const nlohmann::json& words = result["words"];
  std::string starts;
  for (const nlohmann::json& word : words) starts += fmt::format(" {:.3f}", word["start"].get<double>());
  ASSERT_EQ(words.size(), expected.size()) << starts;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(words[i]["start"].get<double>(), expected[i], kTolerance) << "word " << i << ":" << starts;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ChunkAlignmentTest,
                         ::testing::Values(AlignmentCase{"PipelineWav", "transcribe_with_refine", false},
                                           AlignmentCase{"PipelineMp4WithDelayedAudio", "transcribe_with_refine", true},
                                           AlignmentCase{"PlainTranscribeMp4WithDelayedAudio", "transcribe", true}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::transcription_core
