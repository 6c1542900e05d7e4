// The two transcript prompts and the language names they use.
#include "commands/video_transcript/transcript_prompt.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "commands/video_transcript/transcript_text.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::video_transcript {
namespace {

// Builds the full prompt for one chunk: fixed instructions followed by the cue text as a single
// line. build_transcript_prompt trims the language, picks the organising or the translating
// instructions, and appends what joined_cue_text makes of the segments. Both instruction texts end
// with a line break after their "Subtitle text" heading, which is why the cue text can simply be
// added at the end. The table below is used only for translations and is searched from top to
// bottom; its size is fixed, so a new entry needs the count raised as well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kLanguageNames = {{
    {"zh", "Simplified Chinese"},
    {"zh-CN", "Simplified Chinese"},
    {"zh-TW", "Traditional Chinese"},
    {"en", "English"},
    {"en-US", "English"},
    {"ja", "Japanese"},
    {"ja-JP", "Japanese"},
    {"ko", "Korean"},
    {"ko-KR", "Korean"},
    {"fr", "French"},
    {"fr-FR", "French"},
    {"de", "German"},
    {"de-DE", "German"},
    {"es", "Spanish"},
    {"es-ES", "Spanish"},
    {"pt", "Portuguese"},
    {"pt-PT", "Portuguese"},
    {"pt-BR", "Portuguese"},
    {"ru", "Russian"},
    {"ru-RU", "Russian"},
    {"ar", "Arabic"},
    {"ar-SA", "Arabic"},
    {"it", "Italian"},
    {"it-IT", "Italian"},
    {"nl", "Dutch"},
    {"nl-NL", "Dutch"},
    {"pl", "Polish"},
    {"pl-PL", "Polish"},
    {"tr", "Turkish"},
    {"tr-TR", "Turkish"},
    {"vi", "Vietnamese"},
    {"vi-VN", "Vietnamese"},
    {"th", "Thai"},
    {"th-TH", "Thai"},
    {"id", "Indonesian"},
    {"id-ID", "Indonesian"},
    {"ms", "Malay"},
    {"ms-MY", "Malay"},
}};

// Lines 1 to 24 of the prompt that keeps the source language.
constexpr std::string_view kOrganisingPrompt =
    "You are formatting subtitle text into a transcript.\n"
    "\n"
    "Task: Organize the input subtitle text into natural paragraphs.\n"
    "\n"
    "Rules:\n"
    "1. Use the original input language. Do not translate.\n"
    "2. Preserve the original content, wording, meaning, order, numbers, names, and existing punctuation.\n"
    "3. Do not summarize, rewrite, polish, simplify, expand, add content, omit content, or add conclusions.\n"
    "4. Only remove subtitle line breaks caused by cue boundaries and group the text into readable paragraphs.\n"
    "5. Do not output one line per subtitle cue.\n"
    "6. Output plain text paragraphs only. Separate paragraphs with one blank line. Do not output titles, bullets, "
    "lists, Markdown, timestamps, or explanations.\n"
    "\n"
    "Example:\n"
    "Input subtitle text:\n"
    "Most people can't\n"
    "take a 30-second elevator ride.\n"
    "They feel trapped.\n"
    "\n"
    "Correct output:\n"
    "Most people can't take a 30-second elevator ride. They feel trapped.\n"
    "\n"
    "Now process the real subtitle text below. The example only shows the required format; do not copy it.\n"
    "\n"
    "Subtitle text (timestamps and cue line breaks already removed):\n";

// Lines 1 to 24 of the translating prompt; each {0} takes the target name.
constexpr std::string_view kTranslatingPrompt =
    "You are formatting subtitle text into a transcript.\n"
    "\n"
    "Task: Faithfully translate the input subtitle text into {0}, then organize it into natural paragraphs.\n"
    "\n"
    "Rules:\n"
    "1. Translate all content faithfully into {0}, preserving meaning, order, details, numbers, names, and terms.\n"
    "2. Do not summarize, rewrite beyond translation, polish beyond translation, simplify, expand, add content, "
    "omit content, or add conclusions.\n"
    "3. Keep existing punctuation where it still fits the target language; otherwise use equivalent "
    "target-language punctuation.\n"
    "4. Only remove subtitle line breaks caused by cue boundaries and group the translated text into readable "
    "paragraphs.\n"
    "5. Do not output one line per subtitle cue.\n"
    "6. Output plain text paragraphs only. Separate paragraphs with one blank line. Do not output titles, bullets, "
    "lists, Markdown, timestamps, or explanations.\n"
    "\n"
    "Format example only (English input translated to Simplified Chinese):\n"
    "Input subtitle text:\n"
    "Most people can't\n"
    "take a 30-second elevator ride.\n"
    "But Rilo can.\n"
    "\n"
    "Example output:\n"
    "大多数人无法乘坐 30 秒的电梯。但 Rilo 可以。\n"
    "\n"
    "Now process the real subtitle text below. The example only shows the required paragraph format; do not copy "
    "the example language. Output must be {0}.\n"
    "\n"
    "Subtitle text (timestamps and cue line breaks already removed):\n";

// Expects a trimmed value: " auto " with its spaces would not match and would be taken for a
// language name.
bool is_auto(std::string_view language) { return language.empty() || utils::to_ascii_lower(language) == "auto"; }

// Flattens cues and the lines inside them in the same way, so a break within a cue and a break
// between two cues leave no different trace in the prompt. Times are not used.
std::string joined_cue_text(const std::vector<model::SubtitleSegment>& segments) {
  std::string text;
  for (const model::SubtitleSegment& segment : segments) {
    // Kept in a named string because the loop below walks over views of its lines.
    const std::string normalized = normalize_line_breaks(segment.text);
    for (std::string_view line : split_lines(normalized)) {
      const std::string collapsed = collapse_white_space(line);
      // Lines holding only white space are left out, so they add nothing to the running text. Cues
      // that are all blank give an empty result.
      if (!collapsed.empty()) join_cue_texts(text, collapsed);
    }
  }
  return text;
}

}  // namespace

// The result is a view: either of the table's static text or of the argument itself. In the second
// case it is valid only as long as the caller's string.
std::string_view transcript_language_name(std::string_view code) {
  for (const auto& [known, name] : kLanguageNames) {
    if (known == code) return name;
  }
  // An unknown code goes into the prompt as written. "zh-cn" misses the table because of its case
  // and the model is asked for "zh-cn", while a plain name such as "Swedish" works without an
  // entry.
  return code;
}

std::string build_transcript_prompt(const std::vector<model::SubtitleSegment>& segments, std::string_view language) {
  const std::string_view trimmed = utils::trim_white_space(language);
  // The translating text is a run-time format string, so its placeholders are not checked when
  // compiling. It takes one argument, used three times: in the task, in rule 1 and in the closing
  // reminder. A literal brace added to that text would have to be doubled.
  std::string prompt = is_auto(trimmed)
                           ? std::string(kOrganisingPrompt)
                           : fmt::format(fmt::runtime(kTranslatingPrompt), transcript_language_name(trimmed));
  // Appended after formatting, so braces in a subtitle are plain text and are never read as
  // placeholders.
  prompt += joined_cue_text(segments);
  return prompt;
}

}  // namespace vexorant::commands::video_transcript
