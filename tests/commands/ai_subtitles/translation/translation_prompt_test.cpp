// The translation prompt: the whole text with and without its optional blocks, the place
// of those blocks, the JSON it carries, and the target-language names.
#include "commands/ai_subtitles/translation/translation_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_text.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// The directory is a macro that has to be defined for the compilation. The tests compare the full
// text, so a changed space or line break in the prompt also needs a change in the golden file.
std::string golden(const std::string& name) {
  return test_support::file_text(std::string(AI_SUBTITLES_GOLDEN_DIR) + "/" + name);
}

TEST(TranslationPromptTest, PlainPromptAsWritten) {
  EXPECT_EQ(build_translation_prompt({{0.0, 2.5, "Hello"}}, "sv", {}, {}), golden("translation_prompt_plain.txt"));
}

TEST(TranslationPromptTest, GlossaryAndContextAsWritten) {
  const std::vector<GlossaryTermRow> glossary = {{"term-1", "Vexorant", "维克索兰", true},
                                                 {"term-2", "subtitle", "字幕", false}};
  // The quotes, line break and tab in the first cue pin how the JSON escapes them, and the second
  // cue pins how text outside ASCII is written. The two glossary rows differ in their flag, so
  // both of its values appear in the golden file.
  EXPECT_EQ(build_translation_prompt({{12.0, 14.25, "Say \"hi\"\n\tto Vexorant"}, {14.25, 16.0, "日本語 ok"}},
                                     "zh-Hant", glossary, {"第一行", "第二行"}),
            golden("translation_prompt_full.txt"));
}

TEST(TranslationPromptTest, OptionalBlocksStandBeforeTheInput) {
  const std::vector<model::SubtitleSegment> cues = {{1.0, 2.0, "x"}};
  const std::string context_only = build_translation_prompt(cues, "en", {}, {"a", "b"});
  // Context lines are numbered from 1 in the order given, and a blank line separates them from the
  // input heading.
  EXPECT_NE(context_only.find("请将以下字幕翻译成English。\n\n\n**前序译文**（供参考，保持翻译风格一致）：\n"
                              "1. a\n2. b\n\n## 输入字幕\n"),
            std::string::npos);
  EXPECT_EQ(context_only.find("术语表"), std::string::npos);

  const std::string glossary_only = build_translation_prompt(cues, "en", {{"g", "t", "tr", false}}, {});
  EXPECT_NE(glossary_only.find("。\n\n\n**术语表**：\n```json\n"), std::string::npos);
  // Unlike the context block, the glossary block ends with a single line break, so no blank line
  // stands before the input heading.
  EXPECT_NE(glossary_only.find("保留原文不翻译。\n## 输入字幕\n"), std::string::npos);
  EXPECT_EQ(glossary_only.find("前序译文"), std::string::npos);
  // Rows never carry notes, so the member is left out rather than written null.
  EXPECT_EQ(glossary_only.find("notes"), std::string::npos);
}

// Codes are matched whole and by exact case: zh-TW has a name of its own, while zh-cn and zh-HK
// come back unchanged.
TEST(TranslationPromptTest, DisplayNames) {
  const struct {
    const char* code;
    const char* name;
  } cases[] = {
      {"zh", "简体中文"},
      {"zh-Hans", "简体中文"},
      {"zh-Hant", "繁体中文"},
      {"zh-TW", "繁体中文"},
      {"en-GB", "English"},
      {"pt-BR", "Português"},
      {"ar-SA", "العربية"},
      {"vi-VN", "Tiếng Việt"},
      {"ms", "Bahasa Melayu"},
      {"id-ID", "Bahasa Indonesia"},
      {"th", "ไทย"},
      {"ko-KR", "한국어"},
      // Anything else, other cases and regions included, is its own name.
      {"EN", "EN"},
      {"zh-cn", "zh-cn"},
      {"fr-CA", "fr-CA"},
      {"zh-HK", "zh-HK"},
      {"sv", "sv"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(target_language_display_name(c.code), c.name) << c.code;
  // An empty code is not replaced by a default; the sentence simply has nothing where the language
  // would stand.
  EXPECT_NE(build_translation_prompt({{0.0, 1.0, "x"}}, "", {}, {}).find("\n请将以下字幕翻译成。\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
