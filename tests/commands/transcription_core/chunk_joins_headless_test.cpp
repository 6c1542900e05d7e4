// Every word once, in order, at its time, where chunks overlap: speech-like audio (tone
// "words" in short sentences with pauses between them, long enough for two chunks) goes
// through `vexorant --headless` against a loopback Groq that hears each uploaded chunk as
// a recogniser does. It finds the words in the chunk's own audio, so the stretch where a
// later chunk starts before the previous cut is heard by both chunks, and it groups them
// into segments that run across pauses, so a segment of the earlier chunk crosses the
// join. Each output (the subtitles, the WebVTT file, the word-timed JSON) must hold each
// word once, in order, near its true start, in cues that never overlap.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/gemini_files_fake.hpp"
#include "fakes/gemini_stream_fake.hpp"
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
using fakes::GeminiStreamFake;
using fakes::Reply;

constexpr std::string_view kGroqKey = "gsk_joins_key";
constexpr std::string_view kGeminiKey = "AIza-joins-key";
constexpr int kSpeechRate = 8000;
constexpr double kSpeechLength = 400.0;  // seconds: two chunks, the second one 100 s long
constexpr double kHeardWithin = 0.08;  // how far a found word may lie from its true start

struct TrueWord {
  double start;
  double end;
};

// Sentences of three to five words, 0.22 to 0.58 s each with gaps of 0.10 to 0.19 s, and
// pauses of 0.45 to 0.75 s after each sentence: every few seconds a quiet point where a
// chunk may start. The lengths come from a fixed pseudo-random sequence, so that the
// pattern of any few words is found at one place only.
std::vector<TrueWord> speech_schedule() {
  std::minstd_rand draw(20261217);
  const auto between = [&](double low, double high) {
    return low + (high - low) * static_cast<double>(draw() % 1000) / 999.0;
  };
  std::vector<TrueWord> words;
  double t = 0.5;
  while (t < kSpeechLength - 3.0) {
    const auto count = 3 + static_cast<int>(draw() % 3);
    for (int k = 0; k < count; ++k) {
      const double length = between(0.22, 0.58);
      words.push_back({t, t + length});
      t += length + between(0.10, 0.19);
    }
    t += between(0.35, 0.65);
  }
  return words;
}

// The schedule as a 440 Hz tone, 8 kHz mono 16-bit WAV, each word faded in and out over
// 5 ms so that no click is heard as a word of its own.
void write_speech(const fs::path& file, const std::vector<TrueWord>& words) {
  const auto samples = static_cast<std::uint32_t>(kSpeechLength * kSpeechRate);
  std::vector<std::int16_t> pcm(samples, 0);
  for (const TrueWord& word : words) {
    const auto first = static_cast<std::size_t>(word.start * kSpeechRate);
    const auto last = std::min<std::size_t>(static_cast<std::size_t>(word.end * kSpeechRate), samples);
    for (std::size_t n = first; n < last; ++n) {
      const double fade = std::min({1.0, static_cast<double>(n - first) / (0.005 * kSpeechRate),
                                    static_cast<double>(last - n) / (0.005 * kSpeechRate)});
      pcm[n] = static_cast<std::int16_t>(12000.0 * fade * std::sin(2.0 * std::numbers::pi * 440.0 * n / kSpeechRate));
    }
  }
  std::ofstream out(file, std::ios::binary);
  const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  put32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(1);
  put32(kSpeechRate);
  put32(kSpeechRate * 2);
  put16(2);
  put16(16);
  out.write("data", 4);
  put32(samples * 2);
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

// A recogniser that knows the language: the words found in a chunk are named by the
// schedule, placed by the shift of the chunk's onsets that matches the most true starts
// (the chunk does not say where it was cut from). It answers with the chunk's own times.
class Recogniser {
 public:
  explicit Recogniser(std::vector<TrueWord> truth) : truth_(std::move(truth)) {}

  fakes::Transcript hear(const fs::path& chunk) const {
    const std::vector<test_support::SoundSpan> heard = test_support::sounds_in(chunk, "silencedetect=n=-30dB:d=0.06");
    fakes::Transcript transcript{.text = "", .segments = std::vector<fakes::SpokenSegment>{},
                                 .words = std::vector<fakes::SpokenWord>{}};
    if (heard.empty()) return transcript;
    const double shift = best_shift(heard);
    std::vector<std::size_t> run;  // the words of the segment being built
    const auto close_segment = [&] {
      if (run.empty()) return;
      std::string text;
      for (std::size_t w : run) text += (*transcript.words)[w].word;
      transcript.segments->push_back({(*transcript.words)[run.front()].start, (*transcript.words)[run.back()].end, text});
      run.clear();
    };
    for (const test_support::SoundSpan& word : heard) {
      const std::optional<std::size_t> id = word_at(word.start + shift);
      if (!id) continue;
      transcript.words->push_back({fmt::format(" w{}", *id), word.start, word.end});
      *transcript.text += transcript.words->back().word;
      transcript.duration = word.end;
      run.push_back(transcript.words->size() - 1);
      // Segments of seven words, whatever pauses they span, as recognisers run on.
      if (run.size() == 7) close_segment();
    }
    close_segment();
    return transcript;
  }

 private:
  std::optional<std::size_t> word_at(double time) const {
    const auto after = std::ranges::lower_bound(truth_, time - kHeardWithin, {}, &TrueWord::start);
    if (after == truth_.end() || std::abs(after->start - time) > kHeardWithin) return std::nullopt;
    return static_cast<std::size_t>(after - truth_.begin());
  }
  double best_shift(const std::vector<test_support::SoundSpan>& heard) const {
    double best = 0.0;
    std::size_t best_matches = 0;
    for (const TrueWord& candidate : truth_) {
      const double shift = candidate.start - heard.front().start;
      std::size_t matches = 0;
      for (std::size_t k = 0; k < std::min<std::size_t>(heard.size(), 12); ++k) {
        if (word_at(heard[k].start + shift)) ++matches;
      }
      if (matches > best_matches) {
        best_matches = matches;
        best = shift;
      }
    }
    return best;
  }

  std::vector<TrueWord> truth_;
};

Reply streamed(const std::string& text) {
  return Reply::event_stream({fakes::Piece{GeminiStreamFake::event(GeminiStreamFake::chunk(text, "STOP"))}});
}

// The first ```json block of a prompt.
nlohmann::json prompt_data(const fakes::RecordedRequest& request) {
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return nullptr;
  const std::string prompt = body["contents"][0]["parts"].back().value("text", "");
  const std::size_t from = prompt.find("```json\n");
  if (from == std::string::npos) return nullptr;
  const std::size_t to = prompt.find("\n```", from + 8);
  return nlohmann::json::parse(prompt.substr(from + 8, to - from - 8), nullptr, false);
}

// A proofreader that changes nothing: the words of a text refinement regrouped five at a
// time, the segments of an audio refinement given back as they came.
Reply refine(const fakes::RecordedRequest& request) {
  const nlohmann::json data = prompt_data(request);
  nlohmann::json answer = nlohmann::json::array();
  if (data.is_array() && !data.empty() && data[0].is_array()) {
    for (std::size_t at = 0; at < data.size(); at += 5) {
      const std::size_t last = std::min(at + 5, data.size()) - 1;
      std::string text;
      for (std::size_t k = at; k <= last; ++k) text += (text.empty() ? "" : " ") + data[k][1].get<std::string>();
      answer.push_back({{"word_start", data[at][0]}, {"word_end", data[last][0]}, {"text", text}});
    }
  } else if (data.is_array()) {
    answer = data;
  }
  return streamed(answer.dump());
}

struct Cue {
  double start;
  double end;
  std::string text;
};

// "HH:MM:SS,mmm" or "HH:MM:SS.mmm" in seconds.
double timestamp(std::string_view text) {
  const auto field = [&](std::size_t from, std::size_t length) { return std::stoi(std::string(text.substr(from, length))); };
  return field(0, 2) * 3600.0 + field(3, 2) * 60.0 + field(6, 2) + field(9, 3) / 1000.0;
}

// The cues of an SRT or WebVTT file, in file order.
std::vector<Cue> cues_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Cue> cues;
  constexpr std::string_view kArrow = " --> ";
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t at = line.find(kArrow); at == 12 && line.size() >= 29) {
      cues.push_back({timestamp(std::string_view(line).substr(0, 12)),
                      timestamp(std::string_view(line).substr(at + kArrow.size(), 12)), ""});
    } else if (!cues.empty() && !line.empty() && !std::ranges::all_of(line, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      cues.back().text += " " + line;
    }
  }
  return cues;
}

// The word numbers a text names ("w12"), in order.
std::vector<std::size_t> words_named(const std::string& text) {
  std::vector<std::size_t> ids;
  for (std::size_t at = text.find('w'); at != std::string::npos; at = text.find('w', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end > at + 1) ids.push_back(std::stoul(text.substr(at + 1, end - at - 1)));
  }
  return ids;
}

// Every word once and in order, each cue after the one before it, and (where the cue
// times come from the words) each cue starting near the true start of its first word.
void expect_every_word_once(const fs::path& file, const std::vector<TrueWord>& truth, bool timed_by_words = true) {
  SCOPED_TRACE(file.filename().string());
  const std::vector<Cue> cues = cues_of(file);
  ASSERT_FALSE(cues.empty());
  std::vector<std::size_t> ids;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    EXPECT_LE(cues[i].start, cues[i].end) << "cue " << i + 1 << cues[i].text;
    if (i > 0) {
      EXPECT_GE(cues[i].start, cues[i - 1].end) << "cue " << i + 1 << " overlaps the one before:" << cues[i].text;
    }
    const std::vector<std::size_t> named = words_named(cues[i].text);
    if (timed_by_words && !named.empty() && named.front() < truth.size()) {
      EXPECT_NEAR(cues[i].start, truth[named.front()].start, 0.1) << "cue " << i + 1 << cues[i].text;
    }
    ids.insert(ids.end(), named.begin(), named.end());
  }
  std::vector<std::size_t> expected(truth.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(ids, expected) << fmt::format("{} named of {}", ids.size(), truth.size());
}

void expect_every_word_once_in_json(const fs::path& file, const std::vector<TrueWord>& truth) {
  std::ifstream in(file);
  const nlohmann::json result = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(result.contains("words")) << file;
  std::vector<std::size_t> ids;
  for (const nlohmann::json& word : result["words"]) {
    const std::vector<std::size_t> named = words_named(word.value("word", ""));
    ASSERT_EQ(named.size(), 1U) << word.dump();
    if (named.front() < truth.size()) {
      EXPECT_NEAR(word["start"].get<double>(), truth[named.front()].start, kHeardWithin) << word.dump();
    }
    ids.push_back(named.front());
  }
  std::vector<std::size_t> expected(truth.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(ids, expected);
}

struct JoinCase {
  const char* name;
  const char* task_type;
  const char* refinement_mode;  // for the pipeline
  TEST_CASE_PRINTS_NAME(JoinCase)
};

class ChunkJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(ChunkJoinTest, EveryWordOnceInOrderAtItsTime) {
  const JoinCase& c = GetParam();
  test_support::TempDir home;
  const std::vector<TrueWord> truth = speech_schedule();
  const fs::path media = home.path() / "talk.wav";
  write_speech(media, truth);

  const Recogniser recogniser(truth);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kGroqKey));
  ASSERT_TRUE(groq.started());
  std::atomic<int> chunk_files{0};
  std::mutex heard_guard;
  std::vector<std::vector<fakes::SpokenSegment>> heard_segments;
  groq.answer_with([&](const fakes::RecordedRequest& request) {
    fakes::Transcript transcript;
    for (const fakes::RecordedPart& part : request.parts()) {
      if (part.name != "file") continue;
      const fs::path chunk = home.path() / fmt::format("heard_{}_{}", chunk_files++, part.file_name.value_or("a.mp3"));
      std::ofstream(chunk, std::ios::binary) << part.data;
      transcript = recogniser.hear(chunk);
    }
    std::scoped_lock lock(heard_guard);
    heard_segments.push_back(*transcript.segments);
    return groq.answer_to(request, transcript);
  });
  GeminiStreamFake gemini{std::string(kGeminiKey)};
  fakes::GeminiFilesFake file_store{gemini.server(), std::string(kGeminiKey)};
  gemini.server().route("POST", GeminiStreamFake::stream_path("gemini-2.5-flash-lite"), refine);

  test_support::ProviderSession app(
      VEXORANT_BINARY, home.path(),
      {test_support::provider_at("groq", groq, kGroqKey), test_support::provider_at("gemini", gemini, kGeminiKey)});
  ASSERT_TRUE(app.ready());
  nlohmann::json options;
  if (std::string_view(c.task_type) == "transcribe_with_refine") {
    options = {{"type", "transcribe_with_refine"},
               {"refinement_mode", c.refinement_mode},
               {"refine_model", "gemini-2.5-flash-lite"},
               {"primary_language", "en"},
               {"glossary_mode", "off"},
               {"enable_speakers", false},
               {"output_formats", nlohmann::json::array({"srt", "vtt"})}};
  } else {
    options = {{"type", "transcribe"},
               {"model", "groq:whisper-large-v3-turbo"},
               {"output_formats", nlohmann::json::array({"srt", "vtt", "json"})}};
  }
  const nlohmann::json subtask = test_support::completed_subtask(
      app, test_support::media_group_request(media, test_support::media_entry(c.task_type, media, options)));
  ASSERT_FALSE(subtask.is_null());

  // The fixture shows the fault: the two chunks heard some words both, and a segment of
  // the earlier one runs on past the first word of the later one.
  ASSERT_EQ(chunk_files.load(), 2);
  ASSERT_EQ(heard_segments.size(), 2U);
  for (const auto& segments : heard_segments) ASSERT_FALSE(segments.empty());
  std::ranges::sort(heard_segments, {}, [](const auto& segments) { return words_named(segments.front().text).front(); });
  const std::size_t later_first = words_named(heard_segments[1].front().text).front();
  const std::size_t earlier_last = words_named(heard_segments[0].back().text).back();
  ASSERT_GT(earlier_last, later_first) << "the chunks do not overlap";
  EXPECT_TRUE(std::ranges::any_of(heard_segments[0], [&](const fakes::SpokenSegment& segment) {
    const std::vector<std::size_t> ids = words_named(segment.text);
    return ids.front() < later_first && ids.back() >= later_first;
  })) << "no segment of the earlier chunk crosses the join";

  // An audio refinement times its cues by what the model heard (here: the chunk's own
  // segments, which the refinement cuts to readable length by their text).
  const bool timed_by_words = std::string_view(c.refinement_mode) != "audio";
  const nlohmann::json& output = subtask["output"];
  ASSERT_TRUE(output.contains("srt_path")) << subtask.dump();
  const fs::path srt = output["srt_path"].get<std::string>();
  expect_every_word_once(srt, truth, timed_by_words);
  // The output record names the subtitles; the WebVTT file lies beside them.
  const fs::path vtt = fs::path(srt).replace_extension(".vtt");
  ASSERT_TRUE(fs::exists(vtt)) << vtt;
  expect_every_word_once(vtt, truth, timed_by_words);
  const fs::path detailed = output["verbose_json_path"].get<std::string>();
  expect_every_word_once_in_json(detailed, truth);
  if (std::string_view(c.task_type) == "transcribe_with_refine" && std::string_view(c.refinement_mode) != "none") {
    fs::path origin = fs::path(srt).replace_extension(".origin.srt");
    expect_every_word_once(origin, truth);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ChunkJoinTest,
    ::testing::Values(JoinCase{"PipelineWithoutRefinement", "transcribe_with_refine", "none"},
                      JoinCase{"PipelineTextRefinement", "transcribe_with_refine", "text"},
                      JoinCase{"PipelineAudioRefinement", "transcribe_with_refine", "audio"},
                      JoinCase{"PlainTranscribe", "transcribe", ""}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::transcription_core
