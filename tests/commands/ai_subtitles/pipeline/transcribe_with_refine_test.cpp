// Whole transcribe-and-refine runs on media made with ffmpeg, against loopback speech and
// Gemini services: the streamlined run and the run with upload, pre-analysis and audio
// refinement, their phases, outputs, rows and temporary files, and the early ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "commands/ai_subtitles/pipeline/pipeline_fixture.hpp"
#include "commands/ai_subtitles/pipeline/transcribe_with_refine.hpp"
#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "fakes/gemini_files_fake.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "support/eventually.hpp"
#include "support/media_makers.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using fakes::GeminiStreamFake;
using fakes::Reply;
using testing::kPipelineGroup;

// The fakes are built with these two keys and the tests store the same ones, so a test that leaves
// out a store_key call runs as a user who never entered that provider's key.
constexpr std::string_view kGeminiKey = "AIza-pipeline-key";
constexpr std::string_view kGroqKey = "gsk_pipeline_key";

// The three parameters decide which Gemini work a run does: "none", "off" and false together ask
// for none at all. The refine model must stay the one SetUp routes on the Gemini fake, or the
// requests find no scripted answer.
model::TranscribeWithRefineOptions options(std::string refinement, std::string glossary, bool speakers) {
  model::TranscribeWithRefineOptions o;
  o.transcribe_model = "groq:whisper-large-v3-turbo";
  o.refine_model = "gemini-2.5-flash-lite";
  o.primary_language = "en";
  o.glossary_mode = std::move(glossary);
  o.enable_speakers = speakers;
  o.refinement_mode = std::move(refinement);
  o.output_formats = {"srt", "vtt"};
  return o;
}

// Each run works in two folders: the media and its outputs lie in files_, while TMPDIR points into
// temp_. A file the run forgets to remove therefore shows up in temp_files() without being mixed
// up with a wanted output.
class TranscribeWithRefineTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    insert_group(kPipelineGroup);
    env_.set("TMPDIR", temp_.path().string());
    // Must come before any run, since it points the provider hosts at the loopback fakes.
    test_support::point_at(env_, groq_, gemini_);
    media_ = files_.path() / "talk.m4a";
    // Three seconds of mono tone hold no speech. The words come from the speech fake, and their
    // last time, 1.2 s, lies within the media.
    test_support::make_media(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=3", "-ac", "1", media_.string()});
    // The same two words are heard in each chunk sent. Gemini's text answer refers to them by
    // index, 0 for " Hello" and 1 for " world.", so changing this list means changing word_start
    // and word_end below.
    groq_.answer_with([this](const fakes::RecordedRequest& request) {
      return groq_.answer_to(request,
                             fakes::Transcript{
                                 .text = " Hello world.",
                                 .segments = std::vector<fakes::SpokenSegment>{{0.2, 1.2, " Hello world."}},
                                 .words = std::vector<fakes::SpokenWord>{{" Hello", 0.2, 0.6}, {" world.", 0.6, 1.2}},
                             });
    });
    // The pre-analysis is a plain generateContent call, not a stream. Its findings travel as JSON
    // text inside the reply, and the term and the speaker given here are the ones the audio run
    // later looks for in the database.
    gemini_.server().route(
        "POST", "/v1beta/models/gemini-2.5-flash-lite:generateContent",
        Reply::json(
            200, GeminiStreamFake::chunk(R"({"primary_language": "en", "glossary": [)"
                                         R"({"term": "world", "translation": "世界", "keep_original": false}],)"
                                         R"( "speakers": [{"id": "Speaker 1", "voice_description": "a steady tone"}],)"
                                         R"( "content_summary": {"genre": "test", "key_themes": []}})",
                                         "STOP")));
    // Both kinds of refinement post to this one path, so the handler tells them apart by the body.
    gemini_.server().route("POST", GeminiStreamFake::stream_path("gemini-2.5-flash-lite"),
                           [](const fakes::RecordedRequest& request) {
                             // A request that refers to an uploaded file is the audio refinement,
                             // whose answer carries its own start and end times. The text
                             // refinement gets word indexes instead, from which the line's times
                             // have to be taken. The differing texts, "Hello, world!" and "Hello
                             // world (text).", show which road was used.
                             if (request.body.find("fileData") != std::string::npos) {
                               return testing::GeminiModelFixture::answer(
                                   R"([{"start": 0.2, "end": 1.2, "text": "Hello, world!"}])");
                             }
                             return testing::GeminiModelFixture::answer(
                                 R"([{"text": "Hello world (text).", "word_start": 0, "word_end": 1}])");
                           });
  }

  // Works on a copy of the fixture's subtask, so a test can build several and alter one without
  // touching the others. A nullopt leaves the subtask without options.
  model::SubTask subtask(std::optional<model::SubTaskOptions> opts) {
    model::SubTask s = subtask_;
    s.input = model::MediaInput{media_.string()};
    s.options = std::move(opts);
    return s;
  }
  // Runs the whole pipeline on the calling thread and returns when it has ended; a test that has
  // to act during a run must start it on a thread of its own.
  std::expected<model::SubTaskOutput, std::string> run(const model::SubTask& s) {
    return run_transcribe_with_refine(app_, s, context(), services());
  }
  // Joins neighbouring reports of the same phase into one entry, since a phase may report several
  // times. A phase that comes back after another one is listed again: extracting, extracting,
  // transcribing, extracting gives three entries.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& report : progress()) {
      const std::string phase = report["phase"];
      if (out.empty() || out.back() != phase) out.push_back(phase);
    }
    return out;
  }
  // Looks at the top level only, which is enough: a temporary folder left behind is listed under
  // its own name, whatever it holds.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) names.push_back(entry.path().filename().string());
    return names;
  }
  // Outputs are written beside the media, which is why their paths are built on files_ rather than
  // temp_.
  fs::path out(const std::string& name) const { return files_.path() / name; }

  test_support::TempDir temp_;
  fs::path media_;
  fakes::TranscriptionFake groq_{fakes::TranscriptionApi::Groq, std::string(kGroqKey)};
  GeminiStreamFake gemini_{std::string(kGeminiKey)};
  // Uses the server inside gemini_, so it has to be declared after it: members are built in this
  // order and destroyed in the reverse one.
  fakes::GeminiFilesFake files_store_{gemini_.server(), std::string(kGeminiKey)};
  fakes::ScopedEnv env_;
};

TEST_F(TranscribeWithRefineTest, AStreamlinedRunNeedsNoGeminiAndLeavesNoTemporaryFile) {
  store_key("groq", kGroqKey);
  auto output = run(subtask(options("none", "off", false)));
  ASSERT_TRUE(output.has_value()) << output.error();
  const auto& transcription = std::get<model::TranscriptionOutput>(*output);
  // Without refinement the results carry ".origin" in their names; the plain "talk.srt" is kept
  // for refined subtitles.
  EXPECT_EQ(transcription.srt_path, out("talk.origin.srt").string());
  EXPECT_EQ(transcription.verbose_json_path, out("talk.origin.verbose.json").string());
  EXPECT_EQ(transcription.vtt_path, out("talk.origin.vtt").string());
  // The chunk copied from the start of the MP3 plays its 529 samples of decoder priming
  // first: what the service hears at 0.2 s lies 33 ms earlier on the audio's timeline.
  EXPECT_EQ(test_support::file_text(out("talk.origin.vtt")),
            "WEBVTT\n\n00:00:00.167 --> 00:00:01.167\nHello world.\n\n");
  EXPECT_NE(test_support::file_text(out("talk.origin.srt")).find("Hello world."), std::string::npos);

  // The analyzing and refining phases are reported even though this run does neither, so the page
  // sees the same sequence of phases whatever the options.
  EXPECT_EQ(phases(),
            (std::vector<std::string>{"preparing", "extracting", "transcribing", "analyzing", "refining", "saving"}));
  // The first report is the preparing one, so the extraction starts at index 1.
  const auto reports = progress();
  EXPECT_EQ(reports[1]["message"], "Extracting audio chunks...");
  EXPECT_EQ(reports[2]["message"], "Extracting audio chunks (1/1)");
  EXPECT_EQ(reports[3]["message"], "Transcribing speech...");
  EXPECT_EQ(reports[4]["message"], "Transcribing (1/1)");
  // Speech recognition ends at 0.9 of its phase's road when its one chunk of one is done. The
  // value is read back as a float, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(reports[4]["progress"].get<float>(), 0.9F);
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Using streamlined subtitle pipeline"));
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Audio preprocessing complete (1 chunks)"));
  EXPECT_TRUE(logged("INFO [Sub:Transcribe] ✓ Completed 1 chunks in 0.0s"));
  EXPECT_TRUE(gemini_.requests().empty());
  EXPECT_TRUE(temp_files().empty()) << fmt::format("{}", fmt::join(temp_files(), ", "));
}

TEST_F(TranscribeWithRefineTest, AnAudioRunUploadsAnalysesRefinesAndStoresTheFindings) {
  store_key("groq", kGroqKey);
  store_key("gemini", kGeminiKey);
  auto output = run(subtask(options("audio", "15min", true)));
  ASSERT_TRUE(output.has_value()) << output.error();
  const auto& transcription = std::get<model::TranscriptionOutput>(*output);
  EXPECT_EQ(transcription.srt_path, out("talk.srt").string());
  EXPECT_EQ(transcription.verbose_json_path, out("talk.verbose.json").string());
  // The times are Gemini's own, 0.2 and 1.2 s, written as they came. The 33 ms shift seen in the
  // streamlined run's recognised times does not apply to them.
  EXPECT_EQ(test_support::file_text(out("talk.srt")), "1\n00:00:00,200 --> 00:00:01,200\nHello, world!\n\n");
  EXPECT_EQ(test_support::file_text(out("talk.vtt")), "WEBVTT\n\n00:00:00.200 --> 00:00:01.200\nHello, world!\n\n");
  // The unrefined transcript is kept beside the refined one.
  EXPECT_TRUE(fs::exists(out("talk.origin.srt")));

  const auto stored = files_store_.stored();
  // One upload serves both Gemini stages; a second stored file would mean the audio was sent
  // twice.
  ASSERT_EQ(stored.size(), 1u);
  std::size_t heard = 0;
  for (const auto& request : gemini_.requests()) {
    if (request.body.find(stored[0].uri) != std::string::npos) ++heard;  // the analysis and the refinement
  }
  EXPECT_EQ(heard, 2u);
  EXPECT_EQ(
      text("SELECT term || '=' || translation FROM ai_glossary_terms WHERE task_group_id = '" + kPipelineGroup + "'"),
      "world=世界");
  EXPECT_EQ(text("SELECT speaker_id FROM ai_speaker_profiles"), "Speaker 1");

  // Only the presence of the upload and the last phase are checked here, not the full sequence.
  const auto seen = phases();
  EXPECT_NE(std::ranges::find(seen, "uploading"), seen.end());
  EXPECT_EQ(seen.back(), "saving");
  EXPECT_TRUE(logged("INFO [Sub:Pipeline] Starting pre-analysis"));
  EXPECT_TRUE(logged("INFO [Sub:Glossary] Pre-analysis completed: 1 terms, 1 speakers"));
  EXPECT_TRUE(logged("INFO [Sub:Refine] Refining chunk 1 with 1 segments (multi-modal)"));
  EXPECT_TRUE(temp_files().empty()) << fmt::format("{}", fmt::join(temp_files(), ", "));
}

TEST_F(TranscribeWithRefineTest, TheEarlyEndsComeBeforeAnyAudioWork) {
  store_key("groq", kGroqKey);
  // These options need no Gemini key and the Groq key is stored, so the kind of input is the only
  // reason left for this case to fail.
  model::SubTask subtitle = subtask(options("none", "off", false));
  subtitle.input = model::SubtitleInput{std::nullopt, "/media/a.srt", model::UserProvided{}};

  struct Case {
    std::string name;
    model::SubTask subtask;
    bool cancelled;
    std::string error;
  };
  // Options of another type fall back to defaults whose glossary mode is "15min". That asks for a
  // pre-analysis, so the run ends on the missing Gemini key, just as text refinement does.
  const Case cases[] = {
      {"a subtitle input", subtitle, false, "Missing input file path"},
      {"text refinement without a Gemini key", subtask(options("text", "off", false)), false,
       "Gemini API key not configured"},
      {"options of another type", subtask(model::TranscribeOptions{}), false, "Gemini API key not configured"},
      {"a cancel before the start", subtask(options("none", "off", false)), true, "Cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing in the loop takes a cancel back, so the case that sends it has to stay last; a case
    // after it would start cancelled.
    if (c.cancelled) cancel();
    auto output = run(c.subtask);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), c.error);
  }
  EXPECT_TRUE(temp_files().empty());
  EXPECT_TRUE(groq_.requests().empty());
}

TEST_F(TranscribeWithRefineTest, FailuresOfTheAudioAndOfRecognitionAreTheRunsError) {
  store_key("gemini", kGeminiKey);  // no Groq key: recognition refuses
  const std::string missing = "Groq API key not configured. Please set it in Settings first.";

  // Text refinement without a glossary needs no upload, so the run takes the streamlined road and
  // the recognition error comes through unchanged.
  auto streamlined = run(subtask(options("text", "off", false)));
  ASSERT_FALSE(streamlined.has_value());
  EXPECT_EQ(streamlined.error(), missing);

  // Audio refinement needs the upload beside the recognition. On this road the same error gets a
  // prefix naming the stage that failed.
  auto joined = run(subtask(options("audio", "off", false)));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "Whisper transcription failed: " + missing);
  EXPECT_EQ(files_store_.stored().size(), 1u);  // the upload ran to its end all the same

  const fs::path silent_video = files_.path() / "silent.mp4";
  test_support::make_media({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", "-an", "-pix_fmt", "yuv420p",
                            silent_video.string()});
  // The Groq key is still absent, yet the error is about the audio stream: extraction comes before
  // recognition and ends the run first.
  model::SubTask no_audio = subtask(options("none", "off", false));
  no_audio.input = model::MediaInput{silent_video.string()};
  auto refused = run(no_audio);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "MEDIA_AUDIO_STREAM_MISSING: input media has no audio stream");
  EXPECT_TRUE(temp_files().empty()) << fmt::format("{}", fmt::join(temp_files(), ", "));
}

// A run cancelled before it saves: it ends "Cancelled", reaches no saving phase and
// leaves nothing beside its media or in the temporary folder.
class CancelledRefinementTest : public TranscribeWithRefineTest {
 protected:
  // Expects the media to be alone in its folder, so even the unrefined ".origin" files must not
  // have been written by the time of the cancel.
  void expect_nothing_saved(const std::expected<model::SubTaskOutput, std::string>& output) {
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "Cancelled");
    EXPECT_EQ(std::ranges::count(phases(), "saving"), 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(files_.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"talk.m4a"});
    EXPECT_TRUE(temp_files().empty()) << fmt::format("{}", fmt::join(temp_files(), ", "));
  }
  // One complete server-sent event with the finish reason "STOP", so a run that reads it has a
  // full and valid answer and can fail only through the cancel.
  static std::string refined_lines() {
    return GeminiStreamFake::event(GeminiStreamFake::chunk(
        R"([{"text": "Hello world (text).", "word_start": 0, "word_end": 1}])", "STOP"));
  }
};

// Gemini holds the refined lines back until the run has been cancelled.
TEST_F(CancelledRefinementTest, ACancelWhileGeminiRefinesSavesNothing) {
  store_key("groq", kGroqKey);
  store_key("gemini", kGeminiKey);
  // Takes the place of the answer routed in SetUp. The last field of the piece holds it back until
  // release() is called.
  gemini_.server().route("POST", GeminiStreamFake::stream_path("gemini-2.5-flash-lite"),
                         Reply::event_stream({fakes::Piece{refined_lines(), std::chrono::milliseconds{0}, true}}));

  // The async policy is needed: with the default one the run could be put off until get(), and the
  // wait for its request below would run out.
  auto running = std::async(std::launch::async, [this] { return run(subtask(options("text", "off", false))); });
  // With text refinement and no glossary there is no pre-analysis or upload, so the first request
  // Gemini gets is the refinement. The result is only kept here and asserted after the release,
  // because leaving early would block in the future's destructor on a run still waiting for its
  // answer.
  const bool asked = gemini_.server().wait_for_requests(1, test_support::kLoadedCeiling);
  // Must come before the release, or the run could read its answer and save before it hears of the
  // cancel.
  cancel();
  gemini_.server().release();
  const auto output = running.get();
  ASSERT_TRUE(asked);
  expect_nothing_saved(output);
}

// The run's clock, which sends the cancel at its first steady reading once armed. Armed
// when Gemini has answered the refinement, the first reading is the refinement's own
// account of its time: the cancel then lands after the refinement has ended well and
// before anything is saved.
class CancellingClock final : public runtime::Clock {
 public:
  // Keeps references only, so the wrapped clock and the sender must outlive this object.
  CancellingClock(const runtime::Clock& time, runtime::CancelSender& cancel) : time_(time), cancel_(cancel) {}
  runtime::SteadyTime steady_now() const override {
    // The exchange reads and clears the flag in one step, so each arming sends one cancel, even if
    // two threads read the clock at once. The time returned is the wrapped clock's.
    if (armed_.exchange(false)) cancel_.send();
    return time_.steady_now();
  }
  runtime::SystemTime system_now() const override { return time_.system_now(); }
  void arm() { armed_ = true; }

 private:
  const runtime::Clock& time_;
  runtime::CancelSender& cancel_;
  // Mutable because steady_now() is const, and atomic because the server's handler arms it while
  // the run reads the clock.
  mutable std::atomic<bool> armed_{false};
};

TEST_F(CancelledRefinementTest, ACancelAsTheRefinementEndsSavesNothing) {
  store_key("groq", kGroqKey);
  store_key("gemini", kGeminiKey);
  CancellingClock clock(clock_, cancel_.first);
  gemini_.server().route("POST", GeminiStreamFake::stream_path("gemini-2.5-flash-lite"),
                         [&clock](const fakes::RecordedRequest&) {
                           // Arming before the reply is returned ensures that the run cannot have
                           // the answer while the clock is still unarmed.
                           clock.arm();
                           return Reply::event_stream({fakes::Piece{refined_lines()}});
                         });
  // Called directly rather than through run(), which would pass the fixture's own services and so
  // leave out the cancelling clock.
  const auto output = run_transcribe_with_refine(app_, subtask(options("text", "off", false)), context(),
                                                 PipelineServices{sleeper_, &clock});
  // The refinement itself ended well: its one chunk was refined.
  const auto reports = progress();
  // Without this check a cancel that landed too early, during the refinement, would pass as well.
  EXPECT_TRUE(std::ranges::any_of(
      reports, [](const nlohmann::json& report) { return report["message"] == "Refining subtitles (1/1)"; }));
  expect_nothing_saved(output);
}

// Options of another type bring none of the pipeline's own values, so this shows the pure
// defaults.
TEST(PipelineOptions, EmptyTextsTakeTheirDefaults) {
  model::SubTask subtask;
  subtask.options = model::TranscribeOptions{};
  const auto defaults = settle_pipeline_options(subtask);
  EXPECT_EQ(defaults.transcribe_model, "groq:whisper-large-v3-turbo");
  EXPECT_EQ(defaults.refine_model, "gemini-2.5-flash-lite");
  EXPECT_EQ(defaults.primary_language, "auto");
  EXPECT_EQ(defaults.glossary_mode, "15min");
  // The refinement mode is left empty rather than filled in. An empty mode still needs a Gemini
  // key, as the table in the next test shows.
  EXPECT_EQ(defaults.refinement_mode, "");
  EXPECT_TRUE(defaults.output_formats.empty());

  model::TranscribeWithRefineOptions own = options("text", "Off", false);
  own.refine_model = "gemini-3.1-flash-lite-preview";
  own.primary_language = "ja";
  subtask.options = own;
  const auto settled = settle_pipeline_options(subtask);
  // The refine model is not taken over as given: this one is replaced by the default. The language
  // and the glossary mode beside it are kept, "Off" with its capital.
  EXPECT_EQ(settled.refine_model, "gemini-2.5-flash-lite");
  EXPECT_EQ(settled.primary_language, "ja");
  EXPECT_EQ(settled.glossary_mode, "Off");
}

// The rows follow three rules. Pre-analysis is wanted when speakers are enabled or the glossary is
// not exactly "off", so "Off" counts as on. An upload is needed for pre-analysis or audio
// refinement. A key is needed for pre-analysis or for a refinement mode other than "none", the
// empty one included.
TEST(PipelineOptions, WhatGeminiWorkTheOptionsAskFor) {
  struct Case {
    std::string refinement;
    std::string glossary;
    bool speakers;
    bool key;
    bool upload;
    bool analysis;
  };
  const Case cases[] = {
      {"none", "off", false, false, false, false}, {"text", "off", false, true, false, false},
      {"audio", "off", false, true, true, false},  {"none", "15min", false, true, true, true},
      {"text", "on", false, true, true, true},     {"", "off", false, true, false, false},
      {"none", "off", true, true, true, true},     {"text", "Off", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{}/{}", c.refinement, c.glossary, c.speakers));
    // The options go to the three functions without being settled first, so the empty refinement
    // mode reaches them as it is.
    const auto o = options(c.refinement, c.glossary, c.speakers);
    EXPECT_EQ(needs_gemini_key(o), c.key);
    EXPECT_EQ(needs_upload(o), c.upload);
    EXPECT_EQ(wants_pre_analysis(o), c.analysis);
  }
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
