// Bad times in a speech reply never reach the subtitle files: a 3-second recording goes
// through `vexorant --headless`, on the plain transcription and on the transcribe-and-
// refine road, to a loopback Groq that answers with reversed, negative, huge or
// out-of-order word and segment times. Every cue of the SRT and WebVTT files and every
// segment and word of the verbose JSON must be a finite time within the media, end no
// earlier than it starts, and come in order of start.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/case_names.hpp"
#include "support/completed_subtask.hpp"
#include "support/file_text.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;

constexpr double kMediaSeconds = 3.0;
// The program knows the media's length only as ffprobe reads its prepared MP3, which
// counts the encoder's delay and padding (3.096 s for these 3 s); the cue building of the
// transcribe-and-refine road then gives a last cue at that end its 0.02 s minimum.
constexpr double kLengthAllowance = 0.15;

using Words = std::vector<fakes::SpokenWord>;
using Segments = std::vector<fakes::SpokenSegment>;

struct ReplyCase {
  const char* name;
  const char* task_type;
  Segments segments;
  std::optional<Words> words;
  TEST_CASE_PRINTS_NAME(ReplyCase)
};

using test_support::file_text;

struct TimeSpan {
  double start;
  double end;
};

double clock_seconds(const std::string& stamp) {
  // HH:MM:SS,mmm or HH:MM:SS.mmm; hours may have more digits.
  const std::size_t first = stamp.find(':');
  const std::size_t second = stamp.find(':', first + 1);
  return std::stod(stamp.substr(0, first)) * 3600.0 + std::stod(stamp.substr(first + 1, second - first - 1)) * 60.0 +
         std::stod(stamp.substr(second + 1, 2)) + std::stod(stamp.substr(second + 4, 3)) / 1000.0;
}

// The timing lines of an SRT or WebVTT body, read independently of the program's readers.
std::vector<TimeSpan> timing_lines(const std::string& body) {
  std::vector<TimeSpan> cues;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" --> ");
    if (arrow == std::string::npos) continue;
    cues.push_back({clock_seconds(line.substr(0, arrow)), clock_seconds(line.substr(arrow + 5))});
  }
  return cues;
}

// Every item is finite, within [0, limit], ends no earlier than it starts, and starts no
// earlier than the one before it.
void expect_sound_times(const std::vector<TimeSpan>& items, double limit, const std::string& what) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(fmt::format("{} {}: {} --> {}", what, i, items[i].start, items[i].end));
    EXPECT_TRUE(std::isfinite(items[i].start) && std::isfinite(items[i].end));
    EXPECT_GE(items[i].start, 0.0);
    EXPECT_LE(items[i].start, items[i].end);
    EXPECT_LE(items[i].end, limit);
    if (i > 0) {
      EXPECT_LE(items[i - 1].start, items[i].start);
    }
  }
}

std::vector<TimeSpan> json_times(const nlohmann::json& list) {
  std::vector<TimeSpan> items;
  for (const nlohmann::json& item : list) {
    // A time that is not finite would be written as null.
    const double nan = std::nan("");
    items.push_back({item["start"].is_number() ? item["start"].get<double>() : nan,
                     item["end"].is_number() ? item["end"].get<double>() : nan});
  }
  return items;
}

class ReplyTimesHeadlessTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTimesHeadlessTest, WrittenCuesAreOrderedAndWithinTheMedia) {
  const ReplyCase& c = GetParam();
  test_support::TempDir home;
  const fs::path media = test_support::make_tone(home.path() / "talk.wav", kMediaSeconds, 16000);

  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, "gsk_reply_times_key");
  ASSERT_TRUE(groq.started());
  const fakes::Transcript spoken{
      .text = " Hello there friend", .segments = c.segments, .words = c.words, .duration = kMediaSeconds};
  groq.answer_with([&](const fakes::RecordedRequest& request) { return groq.answer_to(request, spoken); });

  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("groq", groq, "gsk_reply_times_key")});
  ASSERT_TRUE(app.ready());
  nlohmann::json options;
  if (std::string_view(c.task_type) == "transcribe") {
    options = {{"type", "transcribe"}, {"model", "groq:whisper-large-v3-turbo"}};
  } else {
    options = test_support::speech_only_refine_options();
  }
  options["output_formats"] = {"srt", "vtt"};
  const nlohmann::json subtask = test_support::completed_subtask(
      app, test_support::media_group_request(media, test_support::media_entry(c.task_type, media, options)));
  ASSERT_FALSE(subtask.is_null());

  // One chunk: the file the service heard is the whole prepared audio, from 0.
  ASSERT_EQ(groq.requests().size(), 1u);
  const double limit = kMediaSeconds + kLengthAllowance;

  const nlohmann::json& output = subtask["output"];
  const std::string srt = file_text(output["srt_path"].get<std::string>());
  const std::vector<TimeSpan> srt_cues = timing_lines(srt);
  ASSERT_FALSE(srt_cues.empty()) << srt;
  expect_sound_times(srt_cues, limit, "SRT cue");
  for (const char* word : {"Hello", "there", "friend"}) EXPECT_NE(srt.find(word), std::string::npos) << srt;

  // The stored output names the SRT; the WebVTT file sits beside it.
  const fs::path vtt_path = fs::path(output["srt_path"].get<std::string>()).replace_extension("vtt");
  ASSERT_TRUE(fs::exists(vtt_path)) << vtt_path;
  const std::string vtt = file_text(vtt_path);
  const std::vector<TimeSpan> vtt_cues = timing_lines(vtt);
  ASSERT_FALSE(vtt_cues.empty()) << vtt;
  expect_sound_times(vtt_cues, limit, "WebVTT cue");

  const nlohmann::json document =
      nlohmann::json::parse(file_text(output["verbose_json_path"].get<std::string>()), nullptr, false);
  ASSERT_TRUE(document.is_object() && document.contains("segments")) << document.dump();
  expect_sound_times(json_times(document["segments"]), limit, "JSON segment");
  if (c.words) {
    ASSERT_TRUE(document.contains("words")) << document.dump();
    ASSERT_EQ(document["words"].size(), c.words->size());
    expect_sound_times(json_times(document["words"]), limit, "JSON word");
  }
}

// The same three words, spoken in order within the first 2.5 s, as each bad reply has them.
std::vector<ReplyCase> reply_cases() {
  struct Reply {
    const char* name;
    Segments segments;
    std::optional<Words> words;
    bool needs_words;  // the transcribe-and-refine road fails a chunk without words
  };
  const Reply replies[] = {
      {"Reversed",
       {{1.7, 0.6, " Hello there friend"}},
       Words{{" Hello", 0.0, 0.5}, {" there", 1.7, 0.6}, {" friend", 2.4, 1.9}},
       true},
      {"Negative",
       {{-0.5, 2.4, " Hello there friend"}},
       Words{{" Hello", -0.5, 0.4}, {" there", -2.0, -1.0}, {" friend", 1.9, 2.4}},
       true},
      {"Huge",
       {{0.0, 1e16, " Hello there friend"}},
       Words{{" Hello", 0.0, 0.5}, {" there", 0.6, 1e16}, {" friend", 1e16, 1e16 + 1.0}},
       true},
      {"OutOfOrder",
       {{1.9, 2.4, " friend"}, {0.0, 1.0, " Hello there"}},
       Words{{" friend", 1.9, 2.4}, {" Hello", 0.0, 0.5}, {" there", 0.6, 1.0}},
       true},
      {"AllAtOnce",
       {{1e16, -3.0, " friend"}, {-1.0, 1.0, " Hello there"}},
       Words{{" friend", 1e16, 2.0}, {" there", 1.2, 0.6}, {" Hello", -1.0, 0.5}},
       true},
      {"SegmentsOnlyOutOfOrder",
       {{1.9, 1e16, " friend"}, {0.6, 0.2, " there"}, {-4.0, 0.5, " Hello"}},
       std::nullopt,
       false},
  };
  std::vector<ReplyCase> cases;
  for (const Reply& reply : replies) {
    cases.push_back({reply.name, "transcribe", reply.segments, reply.words});
    if (reply.needs_words) cases.push_back({reply.name, "transcribe_with_refine", reply.segments, reply.words});
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<ReplyCase>& info) {
  return test_support::test_case_name(
      fmt::format("{}_{}", info.param.name,
                  std::string_view(info.param.task_type) == "transcribe" ? "PlainTranscribe" : "Pipeline"));
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTimesHeadlessTest, ::testing::ValuesIn(reply_cases()), case_name);

}  // namespace
}  // namespace vexorant::commands::transcription_core
