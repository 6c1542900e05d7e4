// Whole runs through `vexorant --headless` against the loopback Groq and Gemini, one per
// road on which a run could report success while losing or mistiming subtitles: the
// translation keeps its input's times and writes a model's hostile text as one cue, a
// failed translation batch keeps its source text and fails the subtask, a caption export
// without blank lines between its cues is translated cue by cue, an SRT's placement tag
// reaches the model and the translation, and refinement keeps the words a cut-off reply
// left out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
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
#include "support/subtitle_corner_inputs.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using fakes::GeminiStreamFake;
using fakes::Reply;

// Each key goes both to the fake server's constructor and to the provider settings in the test
// body, so the two sides have to be given the same constant.
constexpr std::string_view kRoadsGeminiKey = "AIza-roads-key";
constexpr std::string_view kRoadsGroqKey = "gsk_roads_key";

// The whole text travels in one streamed chunk whose finish reason is STOP. A scripted reply that
// covers too little therefore still arrives as a normally finished answer.
Reply answer(std::string_view text) {
  return Reply::event_stream({fakes::Piece{GeminiStreamFake::event(GeminiStreamFake::chunk(text, "STOP"))}});
}

using test_support::file_text;

// The cue at index i starts at second i and lasts half a second, so "two" at index 1 becomes cue 2
// at 00:00:01,000 --> 00:00:01,500. The index is printed straight into the seconds field, which
// limits a list to 60 cues.
std::string srt_of(const std::vector<std::pair<std::string, std::string>>& cues) {
  std::string out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    out += fmt::format("{}\n00:00:{:02},000 --> 00:00:{:02},500\n{}\n\n", i + 1, i, i, cues[i].first);
  }
  return out;
}

// Counts plain substring matches, overlapping ones included, because the search resumes one
// character after the last hit. Callers that mean a whole line put the newlines into the word.
std::size_t occurrences(const std::string& text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// What prepare and check share of one run. The fakes are held by reference and belong to the test
// body, as does the directory behind home.
struct Road {
  fs::path home;
  GeminiStreamFake& gemini;
  fakes::TranscriptionFake& groq;
};

// One row of the suite. The test body calls prepare before the application starts and check after
// it has exited, so check can rely on finished files and on a complete request log in the fakes.
struct RoadCase {
  const char* name;
  // Writes the inputs, scripts the fakes and gives the subtask entry of the request.
  std::function<nlohmann::json(Road&)> prepare;
  // Looks at the subtask as the page reads it at the end.
  std::function<void(const nlohmann::json& subtask, Road&)> check;
  TEST_CASE_PRINTS_NAME(RoadCase)
};

// The cue list of every translation prompt the model was sent, in order.
std::vector<nlohmann::json> translation_prompts(const GeminiStreamFake& gemini) {
  std::vector<nlohmann::json> prompts;
  for (const fakes::RecordedRequest& request : gemini.requests()) {
    // Requests to other endpoints are passed over, so the length of the result counts streamed
    // generation calls alone.
    if (request.path.find(":streamGenerateContent") == std::string::npos) continue;
    const std::string prompt =
        nlohmann::json::parse(request.body)["contents"][0]["parts"][0]["text"].get<std::string>();
    // The cue list sits in the prompt's first json fence. The 8 is the length of the opening fence
    // with its newline, and the list ends before the newline of the closing fence.
    const std::size_t from = prompt.find("```json\n") + 8;
    prompts.push_back(nlohmann::json::parse(prompt.substr(from, prompt.find("\n```", from) - from)));
  }
  return prompts;
}

// The input goes under srt_path whatever its extension, the .vtt case included. The target
// language also shows up in the name of the saved file: long.srt translated to zh is expected as
// long.zh.srt.
nlohmann::json translate_entry(const fs::path& input, std::string_view target_language = "zh") {
  return {{"task_type", "translate"},
          {"input", {{"type", "subtitle"}, {"srt_path", input.string()}, {"source", {{"from", "user"}}}}},
          {"options", {{"type", "translate"}, {"target_language", target_language}, {"output_formats", {"srt"}}}}};
}

std::vector<RoadCase> road_cases() {
  return {
      {"TranslationKeepsTheInputTimesAndOneBlockPerCue",
       [](Road& road) {
         const fs::path input = road.home / "clip.srt";
         // The stream is a temporary, so the file is flushed and closed at the end of this
         // statement, before the application can open it.
         std::ofstream(input) << srt_of({{"one", ""}, {"two", ""}, {"three", ""}});
         // Made-up times, and a text that would read as a cue of its own.
         road.gemini.script(
             "gemini-2.5-flash-lite",
             {answer(R"([{"start": 99, "end": -1, "text": "一\n\n2\n00:00:09,000 --> 00:00:10,000\n注入"},)"
                     R"( {"start": 0, "end": 0, "text": "二"}, {"start": 7, "end": 8, "text": "三"}])")});
         return translate_entry(input);
       },
       [](const nlohmann::json& subtask, Road&) {
         ASSERT_EQ(subtask["status"], "completed") << subtask.dump();
         // The times 99 and -1 from the reply must not appear: cue 1 keeps 0 to 0.5 s. Its hostile
         // text stays in one block because the blank line is gone and the arrow has become →,
         // leaving nothing a parser could take for a further cue.
         EXPECT_EQ(file_text(subtask["output"].value("srt_path", "")),
                   "1\n00:00:00,000 --> 00:00:00,500\n一\n2\n00:00:09,000 → 00:00:10,000\n注入\n\n"
                   "2\n00:00:01,000 --> 00:00:01,500\n二\n\n"
                   "3\n00:00:02,000 --> 00:00:02,500\n三\n\n")
             << subtask.dump();
       }},
      {"AFailedTranslationBatchKeepsItsSourceTextAndFailsTheSubtask",
       [](Road& road) {
         const fs::path input = road.home / "long.srt";
         std::vector<std::pair<std::string, std::string>> cues;
         for (int i = 0; i < 30; ++i) cues.push_back({fmt::format("line {}", i), ""});
         std::ofstream(input) << srt_of(cues);
         nlohmann::json translated = nlohmann::json::array();
         for (int i = 0; i < 25; ++i)
           translated.push_back({{"start", i}, {"end", i + 0.5}, {"text", fmt::format("译 {}", i)}});
         // Replies are listed in the order they are to be used: the first answers cues 1-25 in
         // full, the second refuses the rest with a 400.
         road.gemini.script("gemini-2.5-flash-lite",
                            {answer(translated.dump()), GeminiStreamFake::error(400, "INVALID_ARGUMENT", "Bad batch")});
         return translate_entry(input);
       },
       [](const nlohmann::json& subtask, Road& road) {
         ASSERT_EQ(subtask["status"], "failed") << subtask.dump();
         EXPECT_TRUE(subtask["error"]
                         .value("message", "")
                         .starts_with("Subtitle translation failed: 1 of 2 batches could not be translated (cues "
                                      "26-30); long.zh.srt was saved "
                                      "with their source text."))
             << subtask.dump();
         const std::string saved = file_text(road.home / "long.zh.srt");
         // Each cue has exactly one timing line, so 30 arrows show that no cue was dropped with
         // the failed batch.
         EXPECT_EQ(occurrences(saved, " --> "), 30U) << saved;
         // These three lines probe the batch edges: the last translated cue, then the first and
         // last that kept their source text. The newlines make the source lines match whole.
         EXPECT_EQ(occurrences(saved, "译 24\n"), 1U);
         EXPECT_EQ(occurrences(saved, "\nline 25\n"), 1U);
         EXPECT_EQ(occurrences(saved, "\nline 29\n"), 1U);
       }},
      {"TranslationOfAnExportWithoutBlankLinesSendsEachCueOnce",
       [](Road& road) {
         const fs::path input = road.home / "captions.vtt";
         std::ofstream(input) << test_support::kCaptionExportWithoutBlankLines;
         road.gemini.script("gemini-2.5-flash-lite",
                            {answer(R"([{"start": 1, "end": 2.5, "text": "nous sommes descendus"},)"
                                    R"( {"start": 2.5, "end": 4.08, "text": "à la rivière"},)"
                                    R"( {"start": 4.08, "end": 5.069, "text": "et elle avait disparu"}])")});
         return translate_entry(input, "fr");
       },
       [](const nlohmann::json& subtask, Road& road) {
         ASSERT_EQ(subtask["status"], "completed") << subtask.dump();
         const std::vector<nlohmann::json> prompts = translation_prompts(road.gemini);
         ASSERT_EQ(prompts.size(), 1U);
         // Comparing the entire list catches a cue that is sent twice or has swallowed its
         // neighbour's text, and also a shifted time.
         EXPECT_EQ(prompts[0], nlohmann::json::parse(R"([{"start": 1.0, "end": 2.5, "text": "so we went down"},)"
                                                     R"( {"start": 2.5, "end": 4.08, "text": "to the river"},)"
                                                     R"( {"start": 4.08, "end": 5.069, "text": "and it was gone"}])"));
         EXPECT_EQ(file_text(road.home / "captions.fr.srt"),
                   "1\n00:00:01,000 --> 00:00:02,500\nnous sommes descendus\n\n"
                   "2\n00:00:02,500 --> 00:00:04,080\nà la rivière\n\n"
                   "3\n00:00:04,080 --> 00:00:05,069\net elle avait disparu\n\n");
         EXPECT_EQ(subtask["output"].value("srt_path", ""), (road.home / "captions.fr.srt").string());
       }},
      // An SRT's placement tag and entity are its author's text: the model is shown them
      // as they stand and the translation keeps what it hands back.
      {"TranslationHandsOnAPlacementTag",
       [](Road& road) {
         const fs::path input = road.home / "top.srt";
         // In this ordinary literal the doubled backslash is one character in the file. In the raw
         // reply below it is a JSON escape, which also decodes to one, so both sides carry the
         // same tag.
         std::ofstream(input) << "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}Top line &amp; more\n";
         road.gemini.script("gemini-2.5-flash-lite",
                            {answer(R"([{"start": 1, "end": 2, "text": "{\\an8}Ligne du haut &amp; plus"}])")});
         return translate_entry(input, "fr");
       },
       [](const nlohmann::json& subtask, Road& road) {
         ASSERT_EQ(subtask["status"], "completed") << subtask.dump();
         const std::vector<nlohmann::json> prompts = translation_prompts(road.gemini);
         ASSERT_EQ(prompts.size(), 1U);
         ASSERT_EQ(prompts[0].size(), 1U) << prompts[0].dump();
         EXPECT_EQ(prompts[0][0].value("text", ""), "{\\an8}Top line &amp; more");
         EXPECT_EQ(file_text(road.home / "top.fr.srt"),
                   "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}Ligne du haut &amp; plus\n\n");
       }},
      {"RefinementKeepsTheWordsACutOffReplyLeftOut",
       [](Road& road) {
         const fs::path media = test_support::make_tone(road.home / "talk.wav", 4.0, 16000);
         // Six words of half a second each fill 0 to 3 s as a single segment. The transcript comes
         // from the fake, so the sound in the tone file does not matter.
         const fakes::Transcript spoken{
             .text = " one two three four five six",
             .segments = std::vector<fakes::SpokenSegment>{{0.0, 3.0, " one two three four five six"}},
             .words = std::vector<fakes::SpokenWord>{{" one", 0.0, 0.5},
                                                     {" two", 0.5, 1.0},
                                                     {" three", 1.0, 1.5},
                                                     {" four", 1.5, 2.0},
                                                     {" five", 2.0, 2.5},
                                                     {" six", 2.5, 3.0}},
             .duration = 4.0};
         // The transcript is captured by copy because the handler runs after prepare has returned.
         // The fake is captured by reference, since it lives in the test body until the run is
         // over.
         road.groq.answer_with([&groq = road.groq, spoken](const fakes::RecordedRequest& request) {
           return groq.answer_to(request, spoken);
         });
         // The answer stops after its first line, as one cut at the output limit.
         road.gemini.script("gemini-2.5-flash-lite",
                            {answer(R"([{"word_start": 0, "word_end": 2, "text": "Refined start."}])")});
         // The scripted line covers word indices 0 to 2, "one two three". Indices 3 to 5 are left
         // without any refined text, and those are the words the check looks for.
         nlohmann::json options = test_support::speech_only_refine_options();
         options["refinement_mode"] = "text";
         options["primary_language"] = "en";
         return test_support::media_entry("transcribe_with_refine", media, options);
       },
       [](const nlohmann::json& subtask, Road&) {
         ASSERT_EQ(subtask["status"], "completed") << subtask.dump();
         const std::string srt = file_text(subtask["output"].value("srt_path", ""));
         EXPECT_EQ(occurrences(srt, "Refined start."), 1U) << srt;
         // A count of 0 would mean the word was lost, and 2 that it was written twice.
         for (const char* word : {"four", "five", "six"}) EXPECT_EQ(occurrences(srt, word), 1U) << word << ": " << srt;
       }},
  };
}

class SubtitleRoadsHeadlessTest : public ::testing::TestWithParam<RoadCase> {};

// Declaration order matters here: the directory comes first and the application last, so
// destruction in reverse ends the session before the fakes and removes the directory at the very
// end.
TEST_P(SubtitleRoadsHeadlessTest, NoSubtitleIsLostOrMistimed) {
  test_support::TempDir home;
  GeminiStreamFake gemini{std::string(kRoadsGeminiKey)};
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kRoadsGroqKey));
  ASSERT_TRUE(gemini.started());
  ASSERT_TRUE(groq.started());
  Road road{home.path(), gemini, groq};
  // Must come before the session starts, so that the input files exist and the replies are
  // scripted when the first request is made.
  const nlohmann::json entry = GetParam().prepare(road);

  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("gemini", gemini, kRoadsGeminiKey),
                                     test_support::provider_at("groq", groq, kRoadsGroqKey)});
  ASSERT_TRUE(app.ready());
  // A translate entry has no path key, so its srt_path is taken instead.
  const std::string source = entry["input"].value("path", entry["input"].value("srt_path", ""));
  // Failed and partial are accepted as end states too, because one road is meant to fail. Whether
  // the outcome is the right one is left to the case's check.
  const nlohmann::json group = app.run_group({{"source_file", source},
                                              {"source_type", entry["task_type"] == "translate" ? "subtitle" : "media"},
                                              {"subtasks", nlohmann::json::array({entry})}},
                                             {"completed", "failed", "partial"});
  ASSERT_FALSE(group.is_null());
  // A clean exit is required on every road, even where the subtask itself failed.
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  // The group was submitted with a single subtask, hence index 0.
  GetParam().check(group["value"]["data"]["subtasks"][0], road);
}

INSTANTIATE_TEST_SUITE_P(Roads, SubtitleRoadsHeadlessTest, ::testing::ValuesIn(road_cases()), test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
