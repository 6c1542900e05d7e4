// The plain transcribe subtask end to end: real media made with ffmpeg, the shipped
// ffmpeg and ffprobe, a key in a real database, the loopback Groq and OpenAI fakes and a
// real run context on a real application.
#include "commands/transcription_core/transcribe_run.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "commands/api_keys/key_commands.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "database/database_state.hpp"
#include "database/init_database.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "run_context_fixture.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/provider_hosts.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using fakes::TranscriptionApi;
using fakes::TranscriptionFake;
using test_support::LogCapture;

// Drives run_transcription on generated media and checks what it leaves behind. A test arranges
// input_, cancel_flag_ and the fake's answers, calls run(), then reads back the written files, the
// recorded requests, the progress reports and the log lines. The recorded requests and reports
// pile up for as long as the fixture lives, so a test with several runs compares counts from
// before and after, or clears the log in between. The closing TranscriptionOutputs tests call the
// naming and document functions directly, without the fixture.
constexpr std::string_view kRunKey = "gsk_run_key";

// The chunk a request carries: the number in "vexorant_transcribe_chunk_<n>_<id>.<ext>",
// 0 for the prepared audio sent whole.
std::size_t chunk_of(const fakes::RecordedRequest& request) {
  // The audio has to be the first part of the form; a part without a file name counts as chunk 0.
  const std::string name = request.parts().at(0).file_name.value_or("");
  constexpr std::string_view prefix = "vexorant_transcribe_chunk_";
  if (!name.starts_with(prefix)) return 0;
  // stoul stops at the first character that is no digit, so "1_ab.mp3" gives 1 and the id and
  // extension need no parsing.
  return std::stoul(name.substr(prefix.size()));
}

// Two words and their segment, at 0.2-1.1 s of the chunk.
fakes::Transcript two_words(std::size_t chunk) {
  const std::string n = std::to_string(chunk);
  // The chunk's number is built into each word, so a merged result shows which chunk a text came
  // from and in what order. The leading spaces matter too: the tests check where they are kept and
  // where they are trimmed.
  return {.text = " one" + n + " two" + n,
          .segments = std::vector<fakes::SpokenSegment>{{0.2, 1.1, " one" + n + " two" + n}},
          .words = std::vector<fakes::SpokenWord>{{" one" + n, 0.2, 0.6}, {" two" + n, 0.7, 1.1}},
          .language = "english",
          .duration = 4.0};
}

// Holds one run's whole surroundings: separate folders for media, output, database and temporary
// files, so each can be inspected by itself. The members are public because the arrange functions
// of EarlyFailure change them from outside the class.
class TranscribeRunTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(groq_.started() && openai_.started());
    // Sends the run's temporary files to temp_, which is what lets temp_files() prove that nothing
    // is left over.
    env_.set("TMPDIR", temp_.path().string());
    test_support::point_at(env_, groq_, openai_);
    auto opened = database::init_database(
        [this] { return std::expected<fs::path, std::string>(data_.path() / "app.vexorant.test"); }, slot_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Only the Groq key is stored. The NoKeyForTheProvider case relies on OpenAI having none.
    ASSERT_TRUE(api_keys::save_api_key("groq", kRunKey, keys_).has_value());
    speech_ = media_.path() / "speech.wav";
    // A tone with two silences, twelve seconds long.
    test_support::make_media({"-f", "lavfi", "-i",
                              "aevalsrc=exprs='if(between(t,3,4)+between(t,7.5,9),0,0.5*sin(2*PI*440*t))':s=16000:d=12",
                              "-ac", "1", speech_.string()});
    // The default input; a test that needs other media replaces input_ before calling run(), and
    // speech_ still names the original.
    input_ = speech_;
    // The capture is one shared instance, so lines logged earlier, by the set-up or by another
    // test, would otherwise be counted.
    LogCapture::instance().clear();
  }

  void answer_every_chunk() {
    // The reply is built per request from the chunk number in its file name, so it fits its chunk
    // whatever order the requests arrive in.
    groq_.answer_with([this](const fakes::RecordedRequest& request) {
      return groq_.answer_to(request, two_words(chunk_of(request)));
    });
  }

  std::expected<TranscriptionFiles, std::string> run(const TranscribeRunOptions& options,
                                                     const TranscriptionConfig& config = {}) {
    // Takes the input, the cancel flag and the keys from the fixture as they stand at the call.
    // Retry timing gets the manual sleeper and clock in place of real ones.
    return run_transcription(options, cancel_flag_, input_, config, run_.context(),
                             TranscriptionServices{keys_, RetryTiming{&sleeper_, &clock_}});
  }
  TranscribeRunOptions groq_options() const {
    // The language stays unset, so a test that wants one sent must add it.
    TranscribeRunOptions options;
    options.model = "groq:whisper-large-v3-turbo";
    options.output_formats = {"srt"};
    options.output_dir = out_.path();
    return options;
  }

  // The run's files in the temporary folder (the tests' own folders there aside).
  std::vector<fs::path> temp_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      // Looks at the top level only and goes by the "vexorant_" prefix; a temporary file under
      // another name would go unnoticed here.
      if (entry.path().filename().string().starts_with("vexorant_")) files.push_back(entry.path());
    }
    return files;
  }
  std::vector<std::string> out_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_.path())) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, and the callers compare against a fixed list.
    std::ranges::sort(names);
    return names;
  }
  // (phase, message, progress, label) of every progress report.
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& p : run_.progress()) {
      // Two decimals hide rounding noise in the progress value, so the reports can be compared as
      // plain strings.
      out.push_back(fmt::format("{} | {} | {:.2f} | {}", p["phase"].get<std::string>(), p["message"].get<std::string>(),
                                p["progress"].get<double>(), p["phase_label"].get<std::string>()));
    }
    return out;
  }
  std::vector<std::string> lines_with(std::string_view tag) const {
    std::vector<std::string> out;
    // The lines are first limited to the module's log target. Each starts with its level, so a tag
    // may include it, as "WARN [Sub:Normalize] ffmpeg " does.
    for (auto& line : LogCapture::instance().lines(log_target)) {
      if (line.find(tag) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // Declaration order counts here: members are destroyed in reverse, so the folders outlive the
  // database slot and the run context that are declared after them.
  test_support::TempDir media_;
  test_support::TempDir out_;
  test_support::TempDir data_;
  test_support::TempDir temp_;
  fakes::ScopedEnv env_;
  database::DatabaseSlot slot_;
  runtime::ManualClock clock_;
  // sleeper_ and keys_ hold the addresses of clock_ and slot_, which therefore have to be declared
  // before them.
  runtime::ManualSleeper sleeper_{&clock_};
  api_keys::ApiKeyContext keys_{&slot_, &clock_};
  TranscriptionFake groq_{TranscriptionApi::Groq, std::string(kRunKey)};
  TranscriptionFake openai_{TranscriptionApi::OpenAi, "sk-never-stored"};
  testing::RunContextFixture run_;
  std::atomic<bool> cancel_flag_{false};
  fs::path speech_;
  fs::path input_;
};

// Follows three chunks through cutting, sending, merging and writing, and checks that the JSON,
// SRT, VTT and TXT files agree with one another on text and times.
TEST_F(TranscribeRunTest, ChunkedRoadFromMediaToFiles) {
  answer_every_chunk();
  TranscribeRunOptions options = groq_options();
  options.language = "en";
  options.output_formats = {"srt", "vtt", "txt"};
  TranscriptionConfig config;
  config.chunk_duration_secs = 4;  // three chunks of the twelve seconds
  config.detect_silence = false;   // cuts at 4 s and 8 s exactly

  auto files = run(options, config);
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(files->srt_path, out_.path() / "speech.origin.srt");
  EXPECT_EQ(files->verbose_json_path, out_.path() / "speech.origin.verbose.json");
  EXPECT_EQ(files->vtt_path, out_.path() / "speech.origin.vtt");
  EXPECT_EQ(files->txt_path, out_.path() / "speech.origin.txt");

  // Each chunk went on its own, cut from the normalised audio, with the language.
  const auto requests = groq_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // A set, because up to three chunks are sent at once and may arrive in any order.
  std::set<std::size_t> chunks;
  for (const auto& request : requests) {
    chunks.insert(chunk_of(request));
    EXPECT_TRUE(request.parts().at(0).file_name->ends_with(".mp3"));
    EXPECT_EQ(TranscriptionFake::field(request, "model"), "whisper-large-v3-turbo");
    EXPECT_EQ(TranscriptionFake::field(request, "language"), "en");
    EXPECT_EQ(TranscriptionFake::field(request, "prompt"), std::nullopt);
  }
  EXPECT_EQ(chunks, (std::set<std::size_t>{0, 1, 2}));

  const nlohmann::json document = nlohmann::json::parse(test_support::file_text(files->verbose_json_path));
  EXPECT_EQ(document["language"], "en");
  // Of the two spaces between chunks, one is the leading space of the next chunk's own text ("
  // one1 two1") and the other comes from joining. Only the outer ends are trimmed.
  EXPECT_EQ(document["text"], "one0 two0  one1 two1  one2 two2");
  ASSERT_EQ(document["words"].size(), 6u);
  // Each chunk's times move by where its copied file begins: at a whole MP3 frame (36 ms
  // at 16 kHz) at or before its planned start. Within a chunk they keep their spacing.
  const double starts[] = {0.2, 0.7, 4.2, 4.7, 8.2, 8.7};
  // A frame holds 576 samples at this rate, and 576 / 16000 is 0.036 s; the 1e-9 absorbs
  // floating-point error.
  constexpr double kFrame = 0.036 + 1e-9;
  for (std::size_t i = 0; i < 6; ++i) {
    // Word 2 is spoken 0.2 s into the chunk planned at 4 s, so it may start anywhere from 4.164 to
    // 4.2. The checks on spacing below have to be far tighter, since one shift applies to the
    // whole chunk.
    const double start = document["words"][i]["start"].get<double>();
    EXPECT_LE(start, starts[i] + 1e-9) << "word " << i;
    EXPECT_GE(start, starts[i] - kFrame) << "word " << i;
    EXPECT_NEAR(document["words"][i]["end"].get<double>(), start + 0.4, 1e-9);
    // Odd indexes are the second word of a chunk, spoken at 0.7 s against 0.2 s for the first.
    if (i % 2 == 1) {
      EXPECT_NEAR(start - document["words"][i - 1]["start"].get<double>(), 0.5, 1e-9);
    }
  }
  // Words keep their leading space, whereas the segment text checked below is trimmed.
  EXPECT_EQ(document["words"][2]["word"], " one1");
  ASSERT_EQ(document["segments"].size(), 3u);
  EXPECT_EQ(document["segments"][1]["text"], "one1 two1");
  EXPECT_NEAR(document["segments"][1]["start"].get<double>(), document["words"][2]["start"].get<double>(), 1e-9);
  EXPECT_NEAR(document["segments"][1]["end"].get<double>(), document["words"][3]["end"].get<double>(), 1e-9);

  EXPECT_EQ(test_support::file_text(*files->txt_path), "one0 two0 one1 two1 one2 two2");
  // The cues carry the words' times, as the file of words does.
  const auto stamp = [&](std::size_t word, const char* member, char separator) {
    // Rounds to the nearest millisecond before splitting, so 4.164 s becomes 4164 ms and then
    // "00:00:04,164". Fixed zero hours and minutes are enough for twelve seconds of audio. SRT
    // wants a comma before the milliseconds and WebVTT a dot.
    const auto ms = static_cast<long long>(std::llround(document["words"][word][member].get<double>() * 1000.0));
    return fmt::format("00:00:{:02}{}{:03}", ms / 1000, separator, ms % 1000);
  };
  EXPECT_TRUE(test_support::file_text(files->srt_path)
                  .starts_with(fmt::format("1\n{} --> {}\none0 two0\n\n2\n{}", stamp(0, "start", ','),
                                           stamp(1, "end", ','), stamp(2, "start", ','))))
      << test_support::file_text(files->srt_path);
  EXPECT_TRUE(
      test_support::file_text(*files->vtt_path)
          .starts_with(fmt::format("WEBVTT\n\n{} --> {}\none0 two0\n\n", stamp(0, "start", '.'), stamp(1, "end", '.'))))
      << test_support::file_text(*files->vtt_path);

  const auto progress = reports();
  // Three reports come before the transcription, four count from 0/3 to 3/3, and two follow for
  // saving and completion.
  ASSERT_EQ(progress.size(), 9u) << ::testing::PrintToString(progress);
  EXPECT_EQ(progress[0], "converting | Preparing audio... | 0.05 | phases.preparing");
  EXPECT_EQ(progress[1], "analyzing | Analyzing audio... | 0.10 | phases.analyzing");
  EXPECT_EQ(progress[2], "extracting | Extracting audio chunks... | 0.15 | phases.extracting");
  EXPECT_EQ(progress[3], "transcribing | Transcribing (0/3) | 0.20 | phases.transcribing");
  EXPECT_EQ(progress[6], "transcribing | Transcribing (3/3) | 0.90 | phases.transcribing");
  EXPECT_EQ(progress[7], "saving | Saving results... | 0.95 | phases.saving");
  EXPECT_EQ(progress[8], "completed | Completed | 1.00 | status.completed");

  const auto lines = lines_with("[Transcribe]");
  ASSERT_FALSE(lines.empty());
  // MP3 adds the encoder's padding to the twelve seconds.
  EXPECT_TRUE(lines[0].starts_with("INFO [Transcribe] Audio: 12.") && lines[0].ends_with("s, sample_rate: 16000Hz"))
      << lines[0];
  // This compares the whole rest of the list, so adding, removing or reordering a "[Transcribe]"
  // log line on this road breaks the test.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"INFO [Transcribe] Created 3 chunks for processing (concurrent: 3)",
                                      "INFO [Transcribe] Applying pre-segmentation to 6 words",
                                      "INFO [Transcribe] Pre-segmentation: 3 segments → 3 segments"}));
  EXPECT_EQ(lines_with("[Sub:Normalize]").front(),
            "DEBUG [Sub:Normalize] Normalizing audio to -23 LUFS: " + speech_.string());
  // The success line stands as it is; the road the conversion took has a line of its own.
  EXPECT_EQ(lines_with("[Sub:Normalize] Audio normalized"),
            std::vector<std::string>{"DEBUG [Sub:Normalize] Audio normalized successfully"});
  EXPECT_EQ(lines_with("[Sub:Normalize] Road taken"),
            std::vector<std::string>{"DEBUG [Sub:Normalize] Road taken: one pass, too short to cut"});
  // No temporary file is left, and the input is untouched.
  EXPECT_TRUE(temp_files().empty()) << ::testing::PrintToString(temp_files());
  EXPECT_TRUE(fs::exists(speech_));
}

TEST_F(TranscribeRunTest, OneChunkSendsThePreparedAudioAndATextOnlyReplyCoversIt) {
  // The reply has neither segments nor words, so the run has to make up the one segment itself
  // from the chunk's bounds.
  groq_.script({groq_.transcript({.text = " Hello there. ", .duration = 12.0})});
  auto files = run(groq_options());
  ASSERT_TRUE(files.has_value()) << files.error();

  const auto requests = groq_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string name = *requests[0].parts().at(0).file_name;
  EXPECT_TRUE(name.starts_with("vexorant_transcribe_") && name.ends_with("_converted.mp3")) << name;
  // With no language chosen the field is left out of the request, and the document below carries
  // null for it.
  EXPECT_EQ(TranscriptionFake::field(requests[0], "language"), std::nullopt);

  const std::string document = test_support::file_text(files->verbose_json_path);
  const nlohmann::json value = nlohmann::json::parse(document);
  EXPECT_EQ(value["language"], nullptr);
  EXPECT_FALSE(value.contains("words"));
  EXPECT_EQ(value["text"], "Hello there.");
  ASSERT_EQ(value["segments"].size(), 1u);
  EXPECT_EQ(value["segments"][0]["start"], 0.0);
  EXPECT_NEAR(value["segments"][0]["end"].get<double>(), 12.0, 0.1);  // the chunk's end: the audio's length
  // Key order and indentation are lost once the document is parsed, so they are checked on the raw
  // text.
  EXPECT_TRUE(document.starts_with("{\n  \"language\": null,\n  \"segments\": [\n    {\n      \"end\": ")) << document;
  EXPECT_EQ(out_files(), (std::vector<std::string>{"speech.origin.srt", "speech.origin.verbose.json"}));
  EXPECT_EQ(lines_with("No word timestamps"),
            std::vector<std::string>{"DEBUG [Transcribe] No word timestamps, using original segments"});
  // The silences were looked for; one chunk needs no cut.
  EXPECT_EQ(lines_with("[Sub:VAD] Silence detection complete").size(), 1u);
  EXPECT_TRUE(temp_files().empty());
}

// One way for a run to fail early. arrange spoils the fixture or the options just before the run;
// error is the exact text expected, not a prefix.
struct EarlyFailure {
  const char* name;
  std::function<void(TranscribeRunTest&, TranscribeRunOptions&)> arrange;
  std::string error;
  std::size_t reports;  // progress reports sent before the failure
};

// A count of 0 reports means the run failed before announcing anything; 1 means it got as far as
// its first report. In neither case may a request or a temporary file exist.
TEST_F(TranscribeRunTest, EarlyFailuresEndTheRunBeforeAnyTemporaryFile) {
  const EarlyFailure cases[] = {
      {"MissingInput", [](TranscribeRunTest& t, TranscribeRunOptions&) { t.input_ = t.media_.path() / "gone.mp4"; },
       "Input file does not exist", 0},
      {"NoKeyForTheProvider", [](TranscribeRunTest&, TranscribeRunOptions& o) { o.model = "openai:whisper-1"; },
       "OpenAI API key not configured. Please set it in Settings first.", 0},
      {"NoAudioStream",
       [](TranscribeRunTest& t, TranscribeRunOptions&) {
         t.input_ = t.media_.path() / "picture.mkv";
         test_support::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", t.input_.string()});
       },
       "MEDIA_AUDIO_STREAM_MISSING: input media has no audio stream", 1},
      {"CancelledByTheFlag", [](TranscribeRunTest& t, TranscribeRunOptions&) { t.cancel_flag_ = true; }, "Cancelled",
       1},
      // Last: the context stays cancelled once it has seen the signal.
      {"CancelledThroughTheContext", [](TranscribeRunTest& t, TranscribeRunOptions&) { t.run_.cancel(); }, "Cancelled",
       1},
  };
  for (const EarlyFailure& c : cases) {
    SCOPED_TRACE(c.name);
    TranscribeRunTest& self = *this;
    TranscribeRunOptions options = groq_options();
    // Undoes what the previous case changed. The run context cannot be reset in this way, which is
    // why its case stands last.
    input_ = speech_;
    cancel_flag_ = false;
    // The context is shared by the cases and keeps its reports, so only the difference belongs to
    // this run.
    const std::size_t before = run_.progress().size();
    c.arrange(self, options);
    auto files = run(options);
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error(), c.error);
    EXPECT_EQ(run_.progress().size() - before, c.reports);
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(groq_.requests().empty());
  }
}

TEST_F(TranscribeRunTest, FailedChunksAreListedAndOnlyNoResultAtAllFails) {
  TranscriptionConfig config;
  config.chunk_duration_secs = 4;
  config.detect_silence = false;
  // Without normalisation the audio takes the extraction road. The chunk files get another
  // extension there, but chunk_of reads only the prefix and the number and still works.
  config.normalize_audio = false;
  groq_.answer_with([this](const fakes::RecordedRequest& request) {
    // Only the middle chunk is refused, so the result must close over a gap: chunks 0 and 2 end up
    // side by side in the text.
    if (chunk_of(request) == 1)
      return TranscriptionFake::error(413, "Request Entity Too Large", "invalid_request_error", "request_too_large");
    return groq_.answer_to(request, two_words(chunk_of(request)));
  });
  auto partial = run(groq_options(), config);
  ASSERT_TRUE(partial.has_value()) << partial.error();
  EXPECT_EQ(nlohmann::json::parse(test_support::file_text(partial->verbose_json_path))["text"], "one0 two0  one2 two2");
  EXPECT_EQ(lines_with("chunks failed"), std::vector<std::string>{"WARN [Transcribe] 1 chunks failed: [1]"});
  // The extraction road sends AAC.
  EXPECT_TRUE(groq_.requests().at(0).parts().at(0).file_name->ends_with(".m4a"));

  // Drops the first run's "1 chunks failed" line, so that the exact comparisons below see the
  // second run alone.
  LogCapture::instance().clear();
  groq_.answer_with([](const fakes::RecordedRequest&) {
    return TranscriptionFake::error(404, "The model does not exist", "invalid_request_error", "model_not_found");
  });
  auto none = run(groq_options(), config);
  ASSERT_FALSE(none.has_value());
  // Status and error code are kept, but the provider's own sentence, "The model does not exist",
  // is expected nowhere in the error.
  const std::string failure = "API error (404 Not Found): http_status=404 error_code=model_not_found";
  // The first failed chunk's failure comes along, with the status where the task error
  // classification reads it.
  EXPECT_EQ(none.error(), "Transcription failed: no results returned (speech service status 404: " + failure + ")");
  // The failures are expected in chunk order, although the requests themselves may finish in
  // another.
  EXPECT_EQ(lines_with("[Transcribe] Chunk"),
            (std::vector<std::string>{"ERROR [Transcribe] Chunk 0 failed: " + failure,
                                      "ERROR [Transcribe] Chunk 1 failed: " + failure,
                                      "ERROR [Transcribe] Chunk 2 failed: " + failure}));
  EXPECT_EQ(lines_with("chunks failed"), std::vector<std::string>{"WARN [Transcribe] 3 chunks failed: [0, 1, 2]"});
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(TranscribeRunTest, AnEmptyTextStillCountsAsAResult) {
  // An empty transcript is a successful answer, unlike a failed request: it must yield files with
  // one segment and one cue rather than the "no results returned" error.
  groq_.script({groq_.transcript({.text = "", .duration = 12.0})});
  auto files = run(groq_options());
  ASSERT_TRUE(files.has_value()) << files.error();
  const nlohmann::json value = nlohmann::json::parse(test_support::file_text(files->verbose_json_path));
  EXPECT_EQ(value["text"], "");
  EXPECT_EQ(value["segments"].size(), 1u);
  EXPECT_EQ(test_support::file_text(files->srt_path).substr(0, 2), "1\n");
}

// A cancel that comes while the chunks are transcribed starts no further chunk, and the
// run, once the chunk in flight has ended, saves nothing: it ends "Cancelled".
TEST_F(TranscribeRunTest, ACancelDuringTheChunkRequestsSavesNothing) {
  TranscriptionConfig config;
  config.chunk_duration_secs = 4;
  config.detect_silence = false;
  config.normalize_audio = false;
  // One request at a time leaves chunks 1 and 2 unsent while chunk 0 is open, which makes the
  // count of exactly one request below meaningful.
  config.max_concurrent = 1;
  groq_.answer_with([this](const fakes::RecordedRequest& request) {
    Reply reply = groq_.answer_to(request, two_words(chunk_of(request)));
    // Holding the body keeps the request open until release(), so the cancel is certain to fall
    // while a chunk is in flight.
    reply.body.front().held = true;
    return reply;
  });
  // The run needs a thread of its own, because it blocks on the held reply while this thread
  // cancels and releases it.
  auto running = std::async(std::launch::async, [&] { return run(groq_options(), config); });
  // The request must have arrived before the cancel; otherwise the run could end without sending
  // anything and the test would miss the case it is for.
  ASSERT_TRUE(groq_.server().wait_for_requests(1, test_support::kLoadedCeiling));
  // Cancel first, release second. The other way round, the run could finish chunk 0 and start the
  // next before it saw the cancel.
  run_.cancel();
  groq_.server().release(1);
  auto files = running.get();
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error(), "Cancelled");
  EXPECT_EQ(groq_.requests().size(), 1u);
  EXPECT_TRUE(out_files().empty());
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(TranscribeRunTest, NamesKeepEarlierResults) {
  groq_.script({groq_.transcript({.text = " hi", .duration = 12.0})});
  // The plain name is blocked by its SRT file and "(1)" by its JSON file, so "(2)" is the first
  // free one. Either file alone is enough to block a name.
  std::ofstream(out_.path() / "speech.origin.srt") << "old";
  std::ofstream(out_.path() / "speech.origin(1).verbose.json") << "old";
  std::ofstream(out_.path() / "speech.origin(2).vtt") << "old";
  TranscribeRunOptions options = groq_options();
  // Format names are accepted in either case, and naming WebVTT twice does no harm.
  options.output_formats = {"VTT", "srt", "vtt"};
  auto files = run(options);
  ASSERT_TRUE(files.has_value()) << files.error();
  // Only SRT and JSON names count: the old WebVTT file of the free name is replaced.
  EXPECT_EQ(files->srt_path, out_.path() / "speech.origin(2).srt");
  EXPECT_EQ(files->vtt_path, out_.path() / "speech.origin(2).vtt");
  EXPECT_EQ(files->txt_path, std::nullopt);
  EXPECT_TRUE(test_support::file_text(*files->vtt_path).starts_with("WEBVTT\n\n00:00:00.000 --> "));
  EXPECT_EQ(test_support::file_text(out_.path() / "speech.origin.srt"), "old");
}

TEST_F(TranscribeRunTest, WithoutAnOutputFolderFilesGoBesideTheInputNamedByItsStem) {
  groq_.script({groq_.transcript({.text = " hi", .duration = 12.0})});
  // The bytes FF and FE never occur in valid UTF-8, so this stem cannot be used as text and the
  // fixed name "transcription" takes its place.
  const fs::path odd = media_.path() / "\xFF\xFEtake.wav";
  fs::copy_file(speech_, odd);
  input_ = odd;
  TranscribeRunOptions options = groq_options();
  options.output_dir.reset();
  auto files = run(options);
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(files->srt_path, media_.path() / "transcription.origin.srt");
  EXPECT_EQ(files->verbose_json_path, media_.path() / "transcription.origin.verbose.json");
}

TEST_F(TranscribeRunTest, AnOutputFolderThatIsAFileFailsTheFirstWrite) {
  groq_.script({groq_.transcript({.text = " hi", .duration = 12.0})});
  TranscribeRunOptions options = groq_options();
  options.output_dir = out_.path() / "not-a-folder";
  // A plain file stands where the folder should be. The error names verbose_json because that file
  // is written before the subtitles.
  std::ofstream(*options.output_dir) << "x";
  auto files = run(options);
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error(), "Failed to write verbose_json: Not a directory");
  EXPECT_TRUE(temp_files().empty());
}

// One kind of input and the road its audio should take. A set sent_suffix means the run succeeds
// and error_prefix is ignored; without it the run must fail with that prefix.
struct PreparationCase {
  const char* name;
  bool normalize;
  std::function<fs::path(const fs::path& folder)> make;
  std::optional<std::string> sent_suffix;  // the audio file the request carried
  std::string error_prefix;                // when the run fails
};

// A WAV file whose one audio stream is of a codec no decoder knows.
fs::path undecodable_wav(const fs::path& folder) {
  const fs::path path = folder / "odd.wav";
  std::string fmt_chunk = {'\x55', '\x55', '\x01', '\x00', '\x80', '\x3E', '\x00', '\x00',
                           '\x00', '\x7D', '\x00', '\x00', '\x02', '\x00', '\x10', '\x00'};
  std::string data(16000, '\0');
  // RIFF sizes are little-endian whatever the host's byte order: 16 becomes the bytes 10 00 00 00
  // in hex.
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  };
  // The outer size counts what follows it: 4 for "WAVE", 8 + 16 for the format chunk with its
  // header, and 8 + 16000 for the data, 16036 in all. The sizes must be right for the file to be
  // read as far as its codec.
  std::ofstream(path, std::ios::binary) << "RIFF" << le32(static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()))
                                        << "WAVE"
                                        << "fmt " << le32(16) << fmt_chunk << "data"
                                        << le32(static_cast<std::uint32_t>(data.size())) << data;
  return path;
}

TEST_F(TranscribeRunTest, AudioPreparationRoads) {
  const PreparationCase cases[] = {
      {"ExtractionToAac", false, [](const fs::path& f) { return test_support::make_tone(f / "a.wav", 2.0, 16000); },
       ".m4a", ""},
      // The AAC encoder refuses a 22.2 layout; the MP3 run takes it.
      {"AacRefusedMp3Taken", false,
       [](const fs::path& f) {
         const fs::path p = f / "many.wav";
         test_support::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2", "-af",
                                   "aformat=channel_layouts=22.2", p.string()});
         return p;
       },
       ".mp3", ""},
      {"NeitherExtractionWorks", false, undecodable_wav, std::nullopt,
       "FFmpeg conversion failed: Decoder (codec none) not found for input stream #0:0"},
      {"NormalisationFails", true, undecodable_wav, std::nullopt, "Audio normalization failed"},
  };
  for (const PreparationCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir folder;
    input_ = c.make(folder.path());
    groq_.script({groq_.transcript({.text = " hi", .duration = 2.0})});
    // The fake keeps its requests from case to case, so each case checks the growth: one more on
    // success, none when the preparation fails.
    const std::size_t before = groq_.requests().size();
    TranscriptionConfig config;
    config.normalize_audio = c.normalize;
    auto files = run(groq_options(), config);
    if (c.sent_suffix) {
      ASSERT_TRUE(files.has_value()) << files.error();
      ASSERT_EQ(groq_.requests().size(), before + 1);
      const std::string name = *groq_.requests().back().parts().at(0).file_name;
      EXPECT_TRUE(name.starts_with("vexorant_transcribe_") && name.ends_with(*c.sent_suffix)) << name;
    } else {
      ASSERT_FALSE(files.has_value());
      EXPECT_TRUE(files.error().starts_with(c.error_prefix)) << files.error();
      EXPECT_EQ(groq_.requests().size(), before);
    }
    EXPECT_TRUE(temp_files().empty()) << ::testing::PrintToString(temp_files());
  }
}

// A temporary folder that fills up: the run fails with the normalisation's fixed text
// and the reason ffmpeg gave, so the user knows what to free, and the log tells what
// ffmpeg said of it (ffmpeg ends well though it could not finish its output).
TEST_F(TranscribeRunTest, AFullTemporaryFolderLogsFfmpegsReason) {
  // Skipped rather than failed without root, since the mount below would be refused.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // Covers temp_ with a file system of 16 KiB, too small for the converted twelve seconds, so
  // ffmpeg runs out of space for real.
  ASSERT_EQ(::mount("tmpfs", temp_.path().c_str(), "tmpfs", 0, "size=16k,mode=0700"), 0) << std::strerror(errno);
  // Unmounts when the test ends, also when an assertion returns early. It runs before the fixture
  // destroys temp_, whose folder could not be removed while something is mounted on it. MNT_DETACH
  // lets the unmount succeed even if a file there is still open.
  struct Unmounted {
    const fs::path& folder;
    ~Unmounted() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmounted{temp_.path()};

  const auto files = run(groq_options());
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error(), "Audio normalization failed: No space left on device");
  const auto warnings = lines_with("WARN [Sub:Normalize] ffmpeg ");
  ASSERT_FALSE(warnings.empty()) << files.error();
  EXPECT_NE(warnings.back().find("No space left on device"), std::string::npos) << warnings.back();
  EXPECT_TRUE(temp_files().empty()) << ::testing::PrintToString(temp_files());
}

TEST(TranscriptionOutputs, TheVerboseDocumentIsPrettyAndSorted) {
  // The text is trimmed on its way into the document: "  你好 " goes in with spaces and comes out
  // without.
  EXPECT_EQ(verbose_json_document("zh", {{0.5, 1.25, "你好"}}, "  你好 ", {{0.5, 1.25, "你好"}}),
            "{\n"
            "  \"language\": \"zh\",\n"
            "  \"segments\": [\n"
            "    {\n"
            "      \"end\": 1.25,\n"
            "      \"start\": 0.5,\n"
            "      \"text\": \"你好\"\n"
            "    }\n"
            "  ],\n"
            "  \"text\": \"你好\",\n"
            "  \"words\": [\n"
            "    {\n"
            "      \"end\": 1.25,\n"
            "      \"start\": 0.5,\n"
            "      \"word\": \"你好\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Empty segments stay as an empty list, while empty words drop their key altogether.
  EXPECT_EQ(verbose_json_document(std::nullopt, {}, "", {}),
            "{\n  \"language\": null,\n  \"segments\": [],\n  \"text\": \"\"\n}");
}

TEST(TranscriptionOutputs, PastTheLastCounterTheNameTakesTheTime) {
  test_support::TempDir folder;
  // Takes the plain name and the counters 1 to 1000, 1001 files in all, so no counted name is
  // left.
  for (int i = 0; i <= 1000; ++i) {
    std::ofstream(folder.path() / (i == 0 ? "a.origin.srt" : fmt::format("a.origin({}).srt", i))) << "";
  }
  runtime::ManualClock clock(runtime::SystemTime{std::chrono::seconds{1'750'000'000}});
  // Only SRT files are in the way, yet both names take the time from the clock: the pair always
  // shares one suffix.
  const OutputNames names = choose_output_names(folder.path(), "a", clock);
  EXPECT_EQ(names.srt, folder.path() / "a.origin(1750000000).srt");
  EXPECT_EQ(names.verbose_json, folder.path() / "a.origin(1750000000).verbose.json");
}

TEST(TranscriptionOutputs, StemsAndFolders) {
  EXPECT_EQ(transcription_stem("/m/talk.final.mp4"), "talk.final");
  // A leading dot belongs to the stem and does not start an extension; "/" below has no file name
  // at all and gets the fixed one.
  EXPECT_EQ(transcription_stem("/m/.hidden"), ".hidden");
  EXPECT_EQ(transcription_stem("/m/noext"), "noext");
  EXPECT_EQ(transcription_stem("/"), "transcription");
  EXPECT_EQ(transcription_output_folder(std::nullopt, "/m/talk.mp4"), "/m");
  EXPECT_EQ(transcription_output_folder(fs::path("/out"), "/m/talk.mp4"), "/out");
  // A bare file name has no parent folder, so the current one stands in for it instead of an empty
  // path.
  EXPECT_EQ(transcription_output_folder(std::nullopt, "talk.mp4"), fs::current_path());
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
