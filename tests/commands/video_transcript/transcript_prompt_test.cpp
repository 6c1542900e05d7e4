// The transcript prompt: its two fixed texts, the choice between them by language, the
// language names, and the cue text it ends with.
#include "commands/video_transcript/transcript_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_text.hpp"

namespace vexorant::commands::video_transcript {
namespace {

// Builds transcript prompts from cue lists and compares them with golden files as whole texts,
// then by the fragments that change with the language. golden() reads a file from the folder that
// VIDEO_TRANSCRIPT_GOLDEN_DIR names, a macro the build has to define as a string. The first three
// tests share kCues, and its joined text is part of both golden files, so a change to those cues
// means changing both files too. The last test brings its own cues and looks just at what follows
// the final marker.
std::string golden(const std::string& name) {
  return test_support::file_text(std::string(VIDEO_TRANSCRIPT_GOLDEN_DIR) + "/" + name);
}

// Cue line breaks, surplus white space and empty cues go; the spacing rule joins the rest.
const std::vector<model::SubtitleSegment> kCues = {
    {0.0, 1.0, "Most people can't"},
    {1.0, 2.0, "take a 30-second\r\n  elevator   ride."},
    {2.0, 3.0, "   "},
    {3.0, 4.0, ""},
    {4.0, 5.0, "价格\r100%"},
    {5.0, 6.0, "你好\n\n世界"},
};

TEST(TranscriptPromptTest, OrganisingPromptAsWritten) {
  EXPECT_EQ(build_transcript_prompt(kCues, "auto"), golden("organising_prompt.txt"));
}

// The spaces around the code show that it is trimmed before the language name is looked up.
TEST(TranscriptPromptTest, TranslatingPromptAsWritten) {
  EXPECT_EQ(build_transcript_prompt(kCues, " zh-CN "), golden("translating_prompt.txt"));
}

// "auto" is matched in any letter case and a blank language counts as "auto", but the name lookup
// is case-sensitive: "zh" gives "Simplified Chinese" while "ZH" goes into the prompt unchanged.
// Codes without a name, such as "en-GB", are also used as they stand.
TEST(TranscriptPromptTest, LanguageChoosesPromptAndName) {
  const std::string organising = golden("organising_prompt.txt");
  const struct {
    const char* language;
    const char* target;  // nullptr: the organising prompt
  } cases[] = {
      {"", nullptr},           {"  auto  ", nullptr},        {"Auto", nullptr},
      {"AUTO", nullptr},       {"zh", "Simplified Chinese"}, {"zh-TW", "Traditional Chinese"},
      {"pt-BR", "Portuguese"}, {"ms-MY", "Malay"},           {"ZH", "ZH"},
      {"en-GB", "en-GB"},      {"zh-Hant", "zh-Hant"},       {"\tfr-FR\n", "French"},
  };
  for (const auto& c : cases) {
    const std::string prompt = build_transcript_prompt(kCues, c.language);
    if (c.target == nullptr) {
      EXPECT_EQ(prompt, organising) << '"' << c.language << '"';
      continue;
    }
    const std::string target = c.target;
    // The target name is checked in three separate sentences, so a prompt that fills in just one
    // of them fails.
    EXPECT_NE(prompt.find("translate the input subtitle text into " + target + ", then"), std::string::npos)
        << c.language;
    EXPECT_NE(prompt.find("faithfully into " + target + ", preserving"), std::string::npos) << c.language;
    EXPECT_NE(prompt.find("Output must be " + target + ".\n"), std::string::npos) << c.language;
  }
}

TEST(TranscriptPromptTest, CueTextIsTheLastLine) {
  const struct {
    std::vector<model::SubtitleSegment> cues;
    const char* last_line;
  } cases[] = {
      {{{0.0, 1.0, "Hello\r\n  big   world"}}, "Hello big world"},
      {{{0.0, 1.0, "  "}, {1.0, 2.0, "\n"}}, ""},
      {{{0.0, 1.0, "(see"}, {1.0, 2.0, "note)"}, {2.0, 3.0, "later"}}, "(see note) later"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const std::string prompt = build_transcript_prompt(c.cues, "auto");
    const std::string marker = "already removed):\n";
    ASSERT_NE(prompt.rfind(marker), std::string::npos);
    // Taking everything after the last marker also proves that nothing, not even a line break,
    // follows the cue text. With no cues, or blank ones, the marker remains and the rest is empty.
    EXPECT_EQ(prompt.substr(prompt.rfind(marker) + marker.size()), c.last_line);
  }
}

}  // namespace
}  // namespace vexorant::commands::video_transcript
