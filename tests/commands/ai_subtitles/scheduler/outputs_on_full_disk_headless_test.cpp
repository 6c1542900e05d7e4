// Outputs written to a disk that fills up mid-run, through `vexorant --headless`: each
// row gives the output folder exactly the room for the files a run writes before one of
// them, and half of that one. The run fails with its own text for that file (or, for a
// side file whose failure only warns, completes without it), and every file left under a
// final name is whole: byte for byte what the same run writes with room to spare. Nothing
// half-written stays behind under any name.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/gemini_stream_fake.hpp"
#include "fakes/transcription_fake.hpp"
#include "support/case_names.hpp"
#include "support/file_text.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/provider_session.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using fakes::GeminiStreamFake;

constexpr std::string_view kFullDiskGeminiKey = "AIza-full-disk";
constexpr std::string_view kFullDiskGroqKey = "gsk_full_disk";
// Disk room is counted in this unit throughout: file sizes are divided by it and the limit handed
// to SmallDisk is a number of such pages.
constexpr std::uintmax_t kPage = test_support::SmallDisk::page;
// Both the tone's length and the transcript's time scale come from here, so the last spoken
// segment ends where the audio does.
constexpr double kSeconds = 30.0;

// The road picks the inputs, the scripted replies and the request in run_road, and it is the key
// under which reference_outputs keeps its results.
enum class OutputRoad { transcribe, speech_only_pipeline, translate, transcript, burn_in };

using test_support::file_text;

// Every file in the folder by name, with its content.
std::map<std::string, std::string> contents_in(const fs::path& folder) {
  // The listing takes every name in the folder, not just the expected ones, so a leftover
  // temporary file shows up in the comparison. The map sorts by name, which makes two listings
  // comparable in order.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = file_text(entry.path());
  return files;
}

// A long transcript, so that every output spans several pages: 120 segments of ten words.
fakes::Transcript long_transcript() {
  fakes::Transcript spoken{.duration = kSeconds};
  // Both lists are optional and start out absent, so they are given empty vectors before anything
  // is pushed through them.
  spoken.segments.emplace();
  spoken.words.emplace();
  std::string text;
  for (int s = 0; s < 120; ++s) {
    std::string segment;
    for (int w = 0; w < 10; ++w) {
      // Each word lasts 30 / 1200 = 0.025 s. For s = 3 and w = 4 the word is " word0034", starting
      // at 0.85 s, inside segment 3, which runs from 0.75 to 1.0 s. The leading space keeps words
      // apart when they are simply appended to the segment and the text.
      const double start = (s * 10 + w) * (kSeconds / 1200.0);
      const std::string word = fmt::format(" word{:04}", s * 10 + w);
      spoken.words->push_back({word, start, start + kSeconds / 1200.0});
      segment += word;
    }
    spoken.segments->push_back({s * kSeconds / 120.0, (s + 1) * kSeconds / 120.0, segment});
    text += segment;
  }
  spoken.text = text;
  return spoken;
}

// Runs one subtask of `road` on inputs under `home`, writing into `output_dir`, and returns
// the subtask as the page reads it at the end.
nlohmann::json run_road(OutputRoad road, const fs::path& home, const fs::path& output_dir) {
  // Both fakes run on every road because the program is always given both providers. They are
  // declared before the program's session, so they are destroyed after it.
  GeminiStreamFake gemini{std::string(kFullDiskGeminiKey)};
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kFullDiskGroqKey));
  // This function returns a value, and gtest's ASSERT macros need a void function, so failures
  // here are recorded with EXPECT and the run goes on.
  EXPECT_TRUE(gemini.started());
  EXPECT_TRUE(groq.started());
  const fakes::Transcript spoken = long_transcript();
  groq.answer_with([&](const fakes::RecordedRequest& request) { return groq.answer_to(request, spoken); });

  nlohmann::json entry;
  fs::path source;
  if (road == OutputRoad::burn_in) {
    source = home / "clip.mp4";
    const fs::path subtitle = home / "clip.srt";
    if (!fs::exists(source)) {
      test_support::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=duration=2", "-shortest", "-c:v", "libx264", "-c:a", "aac", source.string()});
    }
    // The temporary stream closes at the end of the statement, so the subtitle is fully on disk
    // before the program starts.
    std::ofstream(subtitle) << "1\n00:00:00,000 --> 00:00:01,500\nHello\n";
    entry = test_support::burn_in_entry(source, subtitle);
  } else if (road == OutputRoad::transcript) {
    source = home / "clip.srt";
    std::ofstream(source) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n";
    std::string markdown = "# Transcript\n\n";
    for (int i = 0; i < 200; ++i) markdown += fmt::format("Paragraph {} of a transcript long enough to fill pages.\n\n", i);
    gemini.script("gemini-3.1-flash-lite", {fakes::Reply::event_stream({fakes::Piece{GeminiStreamFake::event(
                                               GeminiStreamFake::chunk(markdown, "STOP"))}})});
    // The formats asked for on each road must lead to exactly the names in that road's output list
    // further down; changing one means changing the other.
    entry = {{"task_type", "transcript"},
             {"input", {{"type", "subtitle"}, {"srt_path", source.string()}, {"source", {{"from", "user"}}}}},
             {"options", {{"type", "transcript"}, {"output_formats", {"markdown", "txt"}}}}};
  } else if (road == OutputRoad::translate) {
    source = home / "clip.srt";
    std::string srt;
    std::vector<fakes::Reply> batches;
    nlohmann::json batch = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) {
      srt += fmt::format("{}\n00:00:{:02},000 --> 00:00:{:02},500\nline {} of a long enough source text\n\n", i + 1,
                         i % 60, i % 60, i);
      batch.push_back({{"start", i}, {"end", i + 0.5}, {"text", fmt::format("第{}行，这是一段足够长的译文文本，好让译出的字幕文件占满好几页", i)}});
      // A reply is scripted only when a batch reaches 25 lines. The 100 lines make four replies
      // with nothing left over; a count that 25 does not divide would leave its last lines without
      // a reply.
      if (batch.size() == 25) {
        batches.push_back(fakes::Reply::event_stream(
            {fakes::Piece{GeminiStreamFake::event(GeminiStreamFake::chunk(batch.dump(), "STOP"))}}));
        batch = nlohmann::json::array();
      }
    }
    std::ofstream(source) << srt;
    gemini.script("gemini-2.5-flash-lite", std::move(batches));
    entry = {{"task_type", "translate"},
             {"input", {{"type", "subtitle"}, {"srt_path", source.string()}, {"source", {{"from", "user"}}}}},
             {"options", {{"type", "translate"}, {"target_language", "zh"}, {"output_formats", {"srt", "vtt"}}}}};
  } else {
    source = home / "talk.wav";
    if (!fs::exists(source)) test_support::make_tone(source, kSeconds, 16000);
    if (road == OutputRoad::transcribe) {
      entry = test_support::media_entry("transcribe", source,
                                        {{"type", "transcribe"},
                                         {"model", "groq:whisper-large-v3-turbo"},
                                         {"output_formats", {"srt", "vtt", "txt"}}});
    } else {
      nlohmann::json options = test_support::speech_only_refine_options();
      options["output_formats"] = {"srt", "vtt"};
      entry = test_support::media_entry("transcribe_with_refine", source, options);
    }
  }

  test_support::ProviderSession app(VEXORANT_BINARY, home,
                                    {test_support::provider_at("gemini", gemini, kFullDiskGeminiKey),
                                     test_support::provider_at("groq", groq, kFullDiskGroqKey)});
  EXPECT_TRUE(app.ready());
  // A failed group must end the wait too, since most rows expect one. All three end states are
  // therefore accepted, and the caller judges the subtask's own status.
  const nlohmann::json group =
      app.run_group({{"source_file", source.string()},
                     {"source_type", road == OutputRoad::burn_in                                       ? "subtitle_burn"
                                     : road == OutputRoad::translate || road == OutputRoad::transcript ? "subtitle"
                                                                                                       : "media"},
                     {"output_dir", output_dir.string()},
                     {"subtasks", nlohmann::json::array({entry})}},
                    {"completed", "failed", "partial"});
  // The full disk may fail the subtask but not the program, which still has to exit with 0.
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  return group["value"]["data"]["subtasks"][0];
}

struct FullDiskCase {
  const char* name;
  OutputRoad road;
  // The final names in the order the run writes them, and the one that meets the full disk.
  std::vector<std::string> outputs;
  // An index into outputs. Files before it must be whole; files after it are expected only when
  // error is empty, because a fatal failure ends the run there.
  std::size_t failing;
  // The subtask's error; empty where the run completes without the file.
  std::string error;
  // Whether the error goes on with the system's reason. ffmpeg ends with success when its
  // writes fail, so a burn-in learns of the full disk only from the video it left.
  bool reason_given = true;
  TEST_CASE_PRINTS_NAME(FullDiskCase)
};

// The order matters, as the test adds up the sizes of the names before the failing one. The
// verbose JSON is written although the request names only srt, vtt and txt.
const std::vector<std::string> kTranscribeOutputs = {"talk.origin.verbose.json", "talk.origin.srt", "talk.origin.vtt",
                                                     "talk.origin.txt"};
// Here the subtitles come before the JSON, the reverse of the plain transcription.
const std::vector<std::string> kPipelineOutputs = {"talk.origin.srt", "talk.origin.verbose.json", "talk.origin.vtt"};
const std::vector<std::string> kTranslateOutputs = {"clip.zh.srt", "clip.zh.vtt"};
const std::vector<std::string> kTranscriptOutputs = {"clip.transcript.md", "clip.transcript.txt"};
const std::vector<std::string> kBurnInOutputs = {"clip.burned.mp4"};

std::vector<FullDiskCase> full_disk_cases() {
  // Each output of each road is the failing one in exactly one row. Where the system's reason
  // follows, the text ends in ": " so that the rest of the message can be compared on its own.
  return {
      {"TranscribeVerboseJson", OutputRoad::transcribe, kTranscribeOutputs, 0, "Failed to write verbose_json: "},
      {"TranscribeSrt", OutputRoad::transcribe, kTranscribeOutputs, 1, "Failed to write SRT: "},
      {"TranscribeVtt", OutputRoad::transcribe, kTranscribeOutputs, 2, "Failed to write VTT: "},
      {"TranscribeTxt", OutputRoad::transcribe, kTranscribeOutputs, 3, "Failed to write TXT: "},
      {"PipelineOriginalSubtitles", OutputRoad::speech_only_pipeline, kPipelineOutputs, 0,
       "Failed to save original subtitles: "},
      {"PipelineDetailedResult", OutputRoad::speech_only_pipeline, kPipelineOutputs, 1,
       "Failed to save detailed result: "},
      {"PipelineVtt", OutputRoad::speech_only_pipeline, kPipelineOutputs, 2, "Failed to save VTT subtitles: "},
      {"TranslatedSubtitles", OutputRoad::translate, kTranslateOutputs, 0, "Failed to save translated subtitles: "},
      {"TranslatedVttOnlyWarns", OutputRoad::translate, kTranslateOutputs, 1, ""},
      {"Transcript", OutputRoad::transcript, kTranscriptOutputs, 0, "Failed to save transcript: "},
      {"TranscriptTxtOnlyWarns", OutputRoad::transcript, kTranscriptOutputs, 1, ""},
      {"BurnedVideo", OutputRoad::burn_in, kBurnInOutputs, 0, "Failed to read video metadata", false},
  };
}

// What each road writes with room to spare, made once per road.
const std::map<std::string, std::string>& reference_outputs(OutputRoad road) {
  // The results last for the whole process, so the four transcribe rows share one reference run.
  // The returned reference stays valid when other roads are added, because a std::map does not
  // move its elements.
  static std::map<OutputRoad, std::map<std::string, std::string>> made;
  static std::map<OutputRoad, std::unique_ptr<test_support::TempDir>> homes;
  if (!made.contains(road)) {
    auto& home = homes[road] = std::make_unique<test_support::TempDir>();
    const fs::path out = home->path() / "out";
    fs::create_directories(out);
    const nlohmann::json subtask = run_road(road, home->path(), out);
    // A reference run that went wrong is stored all the same and not repeated; rows that need a
    // file it lacks stop at their own check for the name.
    EXPECT_EQ(subtask["status"], "completed") << subtask.dump();
    made[road] = contents_in(out);
  }
  return made[road];
}

class OutputsOnFullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(OutputsOnFullDiskTest, NoPartialFileIsLeftUnderAnyName) {
  const FullDiskCase& row = GetParam();
  const auto& reference = reference_outputs(row.road);
  for (const std::string& name : row.outputs) {
    ASSERT_TRUE(reference.contains(name)) << name << " is not among " << nlohmann::json(reference).dump().substr(0, 300);
    // With two pages or more, half the failing file is at least one page and always less than the
    // whole, so the limit is never zero and the file never fits.
    ASSERT_GE(reference.at(name).size(), 2 * kPage) << name << " is too small to be cut in half";
  }
  std::uintmax_t pages = 0;
  // A tmpfs hands out whole pages, so earlier files are rounded up and the failing one is halved
  // rounding down. If the first file takes 4.5 pages and the failing second one 10.2, the limit is
  // 5 + 5 = 10 pages.
  for (std::size_t i = 0; i < row.failing; ++i) pages += (reference.at(row.outputs[i]).size() + kPage - 1) / kPage;
  pages += reference.at(row.outputs[row.failing]).size() / kPage / 2;

  test_support::TempDir home;
  const fs::path out = home.path() / "out";
  // Only the output folder is limited; the inputs and the program's data folder lie elsewhere
  // under home and keep their normal room. The disk is declared after home and so is destroyed
  // before it.
  test_support::SmallDisk disk(out, pages);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const nlohmann::json subtask = run_road(row.road, home.path(), out);

  if (row.error.empty()) {
    EXPECT_EQ(subtask["status"], "completed") << subtask.dump();
  } else {
    ASSERT_EQ(subtask["status"], "failed") << subtask.dump();
    const std::string message = subtask["error"].value("message", "");
    EXPECT_EQ(message.substr(0, row.error.size()), row.error);
    if (row.reason_given) {
      EXPECT_EQ(message.substr(row.error.size()), "No space left on device");
    }
  }
  std::map<std::string, std::string> expected;
  // For TranscribeVtt, with failing = 2, the JSON and the SRT are expected, but neither the VTT
  // nor the TXT. The contents come from a run in another home folder, so these outputs must not
  // depend on where the run took place.
  for (std::size_t i = 0; i < row.failing; ++i) expected[row.outputs[i]] = reference.at(row.outputs[i]);
  if (row.error.empty()) {
    for (std::size_t i = row.failing + 1; i < row.outputs.size(); ++i) {
      expected[row.outputs[i]] = reference.at(row.outputs[i]);
    }
  }
  const auto left = contents_in(out);
  std::vector<std::string> left_names;
  std::vector<std::string> expected_names;
  for (const auto& [name, content] : left) left_names.push_back(name);
  for (const auto& [name, content] : expected) expected_names.push_back(name);
  // Names are settled first: a mismatch prints a short list, and the lookups by name below cannot
  // miss.
  ASSERT_EQ(left_names, expected_names);
  // Comparing inside EXPECT_TRUE keeps pages of file content out of the failure message, which
  // EXPECT_EQ would print.
  for (const auto& [name, content] : expected) EXPECT_TRUE(left.at(name) == content) << name << " differs";
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputsOnFullDiskTest, ::testing::ValuesIn(full_disk_cases()),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
