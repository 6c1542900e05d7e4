// The texts of refinement requests: the word data, the word budget, glossary lines, the
// single-request prompt, the chunked-refinement texts, the audio prompt and its schema.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "commands/subtitle_refine/chunk_prompts.hpp"
#include "commands/subtitle_refine/multimodal_prompt.hpp"
#include "commands/subtitle_refine/refine_prompt.hpp"
#include "commands/subtitle_refine/word_data.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

using model::GlossaryItem;
using model::WhisperWord;

// The end of the first word is the start of the second, so 52 appears twice in the encoded form.
const std::vector<WhisperWord> kTwoWords = {{0.0, 0.52, "Hi"}, {0.52, 0.98, "there"}};
// One array per word: index, text, start, end. Times are hundredths of a second, so 0.52 becomes
// 52. The literal has 33 bytes, which enter the prompt size check further down.
constexpr std::string_view kTwoWordsData = R"([[0,"Hi",0,52],[1,"there",52,98]])";

// The search goes on one byte after each hit, so overlapping matches are counted too.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An empty word list must still give a valid JSON array, not an empty text.
TEST(WordDataTest, IndexTextAndHundredthsOfASecond) {
  EXPECT_EQ(refine_word_data(kTwoWords), kTwoWordsData);
  EXPECT_EQ(refine_word_data({}), "[]");
  // Indices count from the given first index; texts are escaped only where JSON needs it.
  const std::vector<WhisperWord> words = {{0.125, -0.5, "say \"hi\"\\"}, {1.0, 2.0, "你好\n"}};
  // The start of 0.125 s is 12.5 hundredths and rounds to 13. The end at -0.5 lies before the
  // start and is passed on as -50, unsorted and not clamped to zero. The line break is sent as a
  // backslash and an n, the Chinese characters as plain UTF-8.
  EXPECT_EQ(refine_word_data(words, 3000), R"([[3000,"say \"hi\"\\",13,-50],[3001,"你好\n",100,200]])");
}

// 0.125 has an exact binary form, so 12.5 is a true tie and shows the rounding direction on both
// sides of zero. NaN and values beyond the integer range need their own handling, since converting
// them directly to an integer is undefined behaviour in C++.
TEST(WordDataTest, CentisecondsRoundHalvesAwayFromZeroAndSaturate) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.125, 13},
      {-0.125, -13},
      {-0.5, -50},
      {1.004, 100},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(centiseconds(seconds), expected);
  }
}

// The test for gemini comes before the one for o3: gemini-o3 holds both and gets 3000. Gemini-Pro
// has a capital letter, matches neither and drops to the default of 1500, as does an empty name.
// In gpt-4o the letters stand in the other order, so it is no o3 match.
TEST(RefineWordBudgetTest, ByCaseSensitiveSubstrings) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"gemini-2.5-flash", 3000}, {"gemini-2.5-flash-lite", 3000},
      {"o3-mini", 2500},          {"azure-o3", 2500},
      {"gpt-4o", 1500},           {"Gemini-Pro", 1500},
      {"gemini-o3", 3000},        {"", 1500},
  };
  for (const auto& [model, budget] : cases) {
    SCOPED_TRACE(model);
    EXPECT_EQ(refine_word_budget(model), budget);
  }
}

// A term without the keep mark leaves the space before the mark in place, so the second line ends
// in a blank. The note "racing" of the first item does not reach the line.
TEST(GlossaryLinesTest, TermTranslationAndTheKeepMark) {
  const std::vector<GlossaryItem> items = {{"g1", "F1", "一级方程式", true, "racing"},
                                           {"g2", "pit", "维修区", false, {}}};
  EXPECT_EQ(format_refine_glossary_lines(items),
            (std::vector<std::string>{"  - F1: 一级方程式 (保留原文)", "  - pit: 维修区 "}));
}

// The expected section, spelled out here rather than taken from production code, so a change of
// its wording has to be made in both places. The language goes in exactly as given, even when it
// is empty.
std::string language_section(std::string_view language) {
  return "\n\n[LANGUAGE CONSTRAINT - 语言约束]\n**CRITICAL**: 输出语言必须与输入字幕的语言保持一致。\n- "
         "输入字幕语言: " +
         std::string(language) +
         "\n- 即使音频内容是其他语言，也必须保持输出为该语言\n- 不要将字幕\"纠正\"为音频语言\n\n";
}

// template_bytes is the size of the raw template with its placeholder still inside, in bytes and
// not characters, which matters for the Chinese text.
struct TemplateCase {
  const char* language;
  const char* first_line;
  const char* last_line;
  std::size_t template_bytes;
};

// Only the exact text "en" selects the English template. Other spellings such as EN and en-US get
// the Chinese one, though the language section still names them as written.
TEST(BuildRefinePromptTest, LanguageSectionThenTheTemplateOfTheLanguageWithTheWords) {
  // The size follows from the template: for en, 3381 bytes lose the 7 of {words} and gain the 33
  // of the word data, which makes 3407 after the language section.
  const TemplateCase cases[] = {
      {"en", "# Task: English Subtitle Proofreading and Optimization\n",
       "\n4. First segment's `word_start` = minimum index in input", 3381},
      {"EN", "# 任务：中文字幕智能校对\n", "\n4. `text` 反映正确的语义", 7446},
      {"en-US", "# 任务：中文字幕智能校对\n", "\n4. `text` 反映正确的语义", 7446},
      {"auto", "# 任务：中文字幕智能校对\n", "\n4. `text` 反映正确的语义", 7446},
      {"", "# 任务：中文字幕智能校对\n", "\n4. `text` 反映正确的语义", 7446},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string prompt = build_refine_prompt(kTwoWords, RefineRunConfig{.language = c.language});
    const std::string section = language_section(c.language);
    // Stops the case here on a wrong start, with only the first 400 bytes printed, as the checks
    // after it would fail for the same reason.
    ASSERT_TRUE(prompt.starts_with(section + c.first_line)) << prompt.substr(0, 400);
    EXPECT_TRUE(prompt.ends_with(c.last_line));
    // The template's one "{words}" became the word data inside its fence.
    EXPECT_EQ(prompt.size(), section.size() + c.template_bytes - 7 + kTwoWordsData.size());
    // Finding the fenced data exactly once shows that it landed inside the code fence; the size
    // check alone could not tell.
    EXPECT_EQ(count_of(prompt, "```json\n" + std::string(kTwoWordsData) + "\n```"), 1U);
    EXPECT_EQ(count_of(prompt, "{words}"), 0U);
  }
}

// The place of the glossary depends on a search for the marker text in the finished prompt.
// Without a hit the section goes to the very front, ahead of the language section.
TEST(BuildRefinePromptTest, TheGlossarySectionComesFirstOrBeforeTheInputMarker) {
  const std::vector<GlossaryItem> glossary = {{"g1", "F1", "一级方程式", true, {}}, {"g2", "pit", "维修区", false, {}}};
  const std::string section =
      "\n\n[GLOSSARY - 术语表]\n请在优化字幕时使用以下术语的标准翻译：\n  - F1: 一级方程式 (保留原文)\n  - pit: 维修区 "
      "\n";

  const std::string prompt = build_refine_prompt(kTwoWords, RefineRunConfig{.language = "zh", .glossary = glossary});
  // The order is glossary, language section, template, with no text in between.
  EXPECT_TRUE(prompt.starts_with(section + language_section("zh") + "# 任务")) << prompt.substr(0, 300);

  // An empty glossary adds nothing.
  EXPECT_TRUE(build_refine_prompt(kTwoWords, RefineRunConfig{.language = "zh", .glossary = std::vector<GlossaryItem>{}})
                  .starts_with(language_section("zh")));

  // The marker can only come in through the words or the language; the section then
  // goes right before it.
  const std::vector<WhisperWord> marked = {{0.0, 1.0, "INPUT WORDS:"}};
  // The search runs after the words are filled in, so a word that spells the marker is found as
  // well, and the prompt then starts with the language section.
  const std::string with_marker = build_refine_prompt(marked, RefineRunConfig{.language = "en", .glossary = glossary});
  EXPECT_TRUE(with_marker.starts_with(language_section("en")));
  // The section stands between the opening quote of the word and the marker text, which shows that
  // the insertion point is the marker itself and not the start of a line.
  EXPECT_NE(with_marker.find("[[0,\"" + section + "INPUT WORDS:\",0,100]]"), std::string::npos);

  // A "{words}" inside the words is sent as it is.
  const std::vector<WhisperWord> braces = {{0.0, 1.0, "{words}"}};
  // A count of one means the template's placeholder is gone and the spoken one is still there:
  // inserted text is not searched again.
  EXPECT_EQ(count_of(build_refine_prompt(braces, RefineRunConfig{.language = "en"}), "{words}"), 1U);
}

// The byte sizes pin the long prompts without repeating them; an edit to the wording has to update
// the number too.
TEST(ChunkPromptsTest, SystemPromptsDataMessageAndRangeInstruction) {
  EXPECT_EQ(chunk_system_prompt("en").size(), 883U);
  EXPECT_TRUE(chunk_system_prompt("en").starts_with("You are a professional subtitle proofreader."));
  EXPECT_TRUE(chunk_system_prompt("en").ends_with(
      "JSON array: [{\"word_start\": start_idx, \"word_end\": end_idx, \"text\": \"corrected text.\"}, ...]"));
  // As with the single-request prompt, the match is exact: EN and an empty language get the
  // Chinese text.
  for (std::string_view language : {"zh", "EN", ""}) {
    EXPECT_EQ(chunk_system_prompt(language).size(), 1017U) << language;
    EXPECT_TRUE(chunk_system_prompt(language).starts_with("你是专业字幕组的校对专家。"));
  }

  // This message carries the full word list, with its count written out. The range instruction
  // below carries only indices, so it makes sense only together with this data.
  EXPECT_EQ(word_data_message(kTwoWords),
            "Below is the full word-level transcription data (2 words total):\n\n```json\n" +
                std::string(kTwoWordsData) + "\n```");
  // Both limits are inclusive: 1500 to 2999 is 1500 words.
  EXPECT_EQ(
      range_instruction(1500, 2999),
      "请处理索引范围 1500 到 2999 的 words。\n\n注意：\n- 只输出这个范围内的 segments\n- word_start 必须 >= 1500\n"
      "- word_end 必须 <= 2999\n- 确保覆盖范围内所有 words\n\n直接返回 JSON 数组，不要解释。");
}

// This variant carries its own words, so the indices must start at the chunk's first index, or the
// answer could not be matched to the full list.
TEST(ChunkPromptsTest, StandaloneChunkPromptIndexesFromTheChunkStart) {
  const std::vector<WhisperWord> words = {{1500.0, 1500.5, "a"}, {1500.5, 1501.0, "b"}};
  // The chunk number counts from zero, so 2 is shown as part 3. The total of 2 comes from the
  // words passed in, not from the index range given beside it. 1500.5 s becomes 150050.
  EXPECT_EQ(standalone_chunk_prompt(2, 3000, 3999, words),
            "This is part 3 of the word-level transcription data (index 3000 to 3999, 2 words total):\n\n```json\n"
            R"([[3000,"a",150000,150050],[3001,"b",150050,150100]])"
            "\n```\n\nProcess these words and return a JSON array.");
}

// With nothing passed in, no optional heading may remain, but the rules on speakers and accuracy
// still have to appear.
TEST(MultimodalPromptTest, EmptySectionsLeaveOnlyTheFixedRules) {
  const std::string prompt = build_multimodal_refine_prompt({}, {}, {}, std::nullopt);
  // 2434 template bytes: the five counts and the data shrink, the two rules come in.
  EXPECT_EQ(prompt.size(), 4704U);
  // The start, the joints between parts and the end are checked by their text, and the size above
  // catches a change in the long stretches between them.
  EXPECT_TRUE(prompt.starts_with("SUBTITLE REFINEMENT TASK\n\nYou are a professional Subtitle QA Specialist.\n"));
  EXPECT_NE(prompt.find("→ If input has 0 segments, output must have at least 0 segments\n"), std::string::npos);
  // The blank line between the two rules is where the context, glossary and speaker sections go
  // when they have content.
  EXPECT_NE(
      prompt.find("→ Assign speaker ID to each segment based on voice matching\n\n**TRANSCRIPTION ACCURACY RULE**:\n"),
      std::string::npos);
  EXPECT_NE(prompt.find("  ✅ \"F1比赛在2025年举办\"\n\n[P5 - FORMAT] Output Requirements\n"), std::string::npos);
  // No segments give [] inside the fence, so the block still holds valid JSON.
  EXPECT_NE(prompt.find("INPUT TRANSCRIPTION (0 segments):\n```json\n[]\n```\n"), std::string::npos);
  EXPECT_TRUE(
      prompt.ends_with("  {\"start\": 0.0, \"end\": 2.5, \"text\": \"...\", \"speaker\": \"Speaker 1\"},\n  ...\n]\n"));
  EXPECT_EQ(count_of(prompt, "**GLOSSARY TERMS**"), 0U);
  EXPECT_EQ(count_of(prompt, "**CONTENT CONTEXT**"), 0U);
}

// Each section is checked for its exact text and for its place: context, glossary, speakers, then
// the accuracy rule.
TEST(MultimodalPromptTest, SectionsInOrderWithTheirJson) {
  const std::vector<model::SubtitleSegment> segments = {{0.0, 2.5, "…"}};
  const std::vector<GlossaryItem> glossary = {{"g1", "F1", "一级方程式", true, {}}};
  const std::vector<model::SpeakerProfile> speakers = {{"s1", "Speaker 1", "low male voice", {}, {}, {}}};
  const model::ContentSummary summary{.genre = {}, .topic = "racing", .style = {}, .key_themes = {"F1", "racing"}};
  const std::string prompt = build_multimodal_refine_prompt(segments, glossary, speakers, summary);

  const std::string context =
      "\n**CONTENT CONTEXT** (to help with accurate correction):\n- Genre: Unknown\n- Topic: racing\n- Style: Unknown\n"
      "- Key Themes: F1, racing\n\nUse this context to make better judgments about terminology and corrections.\n"
      "For example, if the genre is \"tech review\", technical terms are more likely correct.\n";
  // The keys keep this order and are not sorted. The note of the item is empty and has no key in
  // the output.
  const std::string glossary_section =
      "\n**GLOSSARY TERMS**:\n[\n  {\n    \"id\": \"g1\",\n    \"term\": \"F1\",\n    \"translation\": "
      "\"一级方程式\",\n"
      "    \"keep_original\": true\n  }\n]\n\nApply these terms consistently. If keep_original is true, keep the term "
      "as-is.\n";
  // Only the three filled fields of the profile appear; the empty ones are left out.
  const std::string speaker_section =
      "\n**SPEAKER PROFILES**:\n[\n  {\n    \"id\": \"s1\",\n    \"speaker_id\": \"Speaker 1\",\n"
      "    \"voice_description\": \"low male voice\"\n  }\n]\n\nAssign speaker IDs to each segment based on voice "
      "matching.\n";
  // One search for the joined text checks the order and that nothing stands between the sections.
  // The whole prompt is printed on failure, since a mismatch may lie in any of them.
  EXPECT_NE(prompt.find("voice matching\n" + context + glossary_section + speaker_section +
                        "\n**TRANSCRIPTION ACCURACY RULE**:\n"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("INPUT TRANSCRIPTION (1 segments):\n```json\n[\n  {\n    \"start\": 0.0,\n    \"end\": 2.5,\n"
                        "    \"text\": \"…\"\n  }\n]\n```\n"),
            std::string::npos);
  // The same count is filled in at three places in the prompt, and the word is not adapted to the
  // singular.
  EXPECT_EQ(count_of(prompt, "1 segments"), 3U);
  EXPECT_EQ(count_of(prompt, "**TRANSCRIPTION ACCURACY RULE**"), 1U);

  // A summary with nothing in it still gets its section.
  const std::string bare = build_multimodal_refine_prompt(segments, {}, {}, model::ContentSummary{});
  // The presence of the summary decides whether the section is written, not its content:
  // std::nullopt leaves it out, an empty summary gives Unknown three times and None for the
  // themes.
  EXPECT_NE(bare.find("- Genre: Unknown\n- Topic: Unknown\n- Style: Unknown\n- Key Themes: None\n"), std::string::npos);
}

// The template is filled through numbered markers, and subtitle text may look like one. If
// filled-in text were searched again, {1} would be replaced by another value.
TEST(MultimodalPromptTest, AMarkerInsideTheSegmentsIsSentAsItIs) {
  const std::string prompt = build_multimodal_refine_prompt({{0.0, 1.0, "{1}{6}"}}, {}, {}, std::nullopt);
  EXPECT_NE(prompt.find("\"text\": \"{1}{6}\""), std::string::npos);
}

// The dump sorts keys by name, so the expected text does not depend on the order in which the
// schema is built. The speaker is described but not required, which fits the reply tests, where
// items without one are accepted while a missing end is an error.
TEST(ResponseSchemaTest, FourPropertiesThreeRequired) {
  EXPECT_EQ(build_refine_response_schema().dump(),
            R"({"items":{"properties":{"end":{"type":"number"},"speaker":{"type":"string"},)"
            R"("start":{"type":"number"},"text":{"type":"string"}},"required":["start","end","text"],)"
            R"("type":"object"},"type":"array"})");
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine
