// The prompt of audio refinement, built from the chunk's segments and what the
// pre-analysis learned about the recording, and the schema its answer must follow.
#include "commands/subtitle_refine/multimodal_prompt.hpp"

#include <fmt/core.h>

#include <cstddef>

#include "commands/subtitle_refine/prompt_text.hpp"
#include "model/glossary.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

// The main template: {0} the segment count, {1} to {5} the sections, {6} the segment data.
constexpr std::string_view kMultimodalTemplate = R"TXT(SUBTITLE REFINEMENT TASK

You are a professional Subtitle QA Specialist.
You will receive an audio chunk and a raw JSON transcription.

PRIORITY RULES (in order of importance):

[P0 - COMPLETENESS] Process ALL Segments - NO EXCEPTIONS
→ You MUST process EVERY segment in the input
→ Output count MUST be >= input count (splitting allowed, dropping NOT allowed)
→ NEVER skip or omit any speech content
→ If input has {0} segments, output must have at least {0} segments

[P1 - ACCURACY] Audio-Based Correction
→ Listen to the audio to verify the transcription
→ Fix mishearings, typos, and proper nouns
→ Apply glossary terms consistently
→ Align timestamps to match actual speech timing

[P2 - READABILITY] Segment Splitting (CRITICAL for good subtitles)
→ Maximum duration: 5 seconds per segment
→ Maximum length: 25 characters (CJK) or 50 characters (English)
→ If segment exceeds these limits, SPLIT IT based on:
   • Natural pause points in the audio (>0.3s gap = split point)
   • Semantic boundaries (end of clause/sentence)
   • NEVER split mid-word or mid-phrase

**HOW TO SPLIT TIMESTAMPS**:
When splitting a segment [start=0, end=10, text="ABCDE"]:
→ Listen to audio to find actual boundaries
→ If not possible, distribute proportionally:
   - Segment 1: start=0, end=5, text="ABC"
   - Segment 2: start=5, end=10, text="DE"

**WHEN TO KEEP SHORT SEGMENTS**:
→ Deliberate emphasis (e.g., "好" → keep separate)
→ Exclamations ("哇", "Oh", "Yeah") → keep separate
→ Natural pauses between ideas → keep separate

[P3 - CLEANING] Remove Non-Speech Elements
→ Remove filler words (呃, 嗯, um, uh) unless meaningful
→ Remove stuttering and false starts
→ Keep natural speech flow

[P4 - SPEAKER] Speaker Identification
→ Assign speaker ID to each segment based on voice matching
{1}{2}{3}{4}{5}
[P5 - FORMAT] Output Requirements
→ Return a valid JSON array
→ Timestamps in seconds (decimal numbers)
→ Maintain chronological order

FINAL VERIFICATION (before returning):
✓ ALL {0} input segments are processed (no content dropped)
✓ Output segment count >= {0}
✓ Long segments (>5s or >25 CJK chars) are properly split
✓ Timestamps are chronological and non-overlapping

INPUT TRANSCRIPTION ({0} segments):
```json
{6}
```

OUTPUT FORMAT:
Return a JSON array ONLY (no explanation):
[
  {"start": 0.0, "end": 2.5, "text": "...", "speaker": "Speaker 1"},
  ...
]
)TXT";

// The glossary section; {} is the items as indented JSON.
constexpr std::string_view kGlossaryBlock = R"TXT(**GLOSSARY TERMS**:
{}

Apply these terms consistently. If keep_original is true, keep the term as-is.)TXT";

// The speaker section; {} is the profiles as indented JSON.
constexpr std::string_view kSpeakerBlock = R"TXT(**SPEAKER PROFILES**:
{}

Assign speaker IDs to each segment based on voice matching.)TXT";

// The content context section: genre, topic, style and key themes.
constexpr std::string_view kContextBlock = R"TXT(**CONTENT CONTEXT** (to help with accurate correction):
- Genre: {}
- Topic: {}
- Style: {}
- Key Themes: {}

Use this context to make better judgments about terminology and corrections.
For example, if the genre is "tech review", technical terms are more likely correct.)TXT";

// Carried by every prompt, whatever the language of the chunk.
constexpr std::string_view kAccuracyRule = R"TXT(
**TRANSCRIPTION ACCURACY RULE**:
→ PRESERVE the language that Whisper transcribed
→ If Whisper output is in Chinese, KEEP IT IN CHINESE (do not translate back to English)
→ If Whisper output is in English, KEEP IT IN ENGLISH (do not translate to Chinese)
→ Only fix errors (typos, mishearings, grammar) WITHOUT changing the language

**WHEN TO KEEP ORIGINAL LANGUAGE**:
✓ Technical terms: "iPhone", "ThinkStation", "API"
✓ Proper nouns: "Ivor Kolvek", "Formula One", "ETC"
✓ Acronyms explained: "ETC Event Technical Center 全称赛事技术中心" (Chinese speaker explaining English term)
✓ Brand names: "科尔沃" (if spoken in Chinese), "Korvo" (if spoken in English)

**EXAMPLES**:
• Whisper: "F1的直播是F1本身做的" → Keep Chinese, fix to: "F1的直转播是由F1自己来完成的"
  ❌ DO NOT change to: "So Formula One's broadcast is done by Formula One itself"

• Whisper: "Ivor提到这个ETC Event Technical Center 全称赛事技术中心" → Keep as-is (Chinese + English explanation)
  ✓ This is correct: Chinese speaker explaining an English acronym

• Whisper: "重回中途" → Fix typo: "重回中国"
  ✓ Same language, just fixing the error

**KEY PRINCIPLE**: Respect Whisper's language detection. Only correct errors, never translate.
)TXT";

// Carried by every prompt as well.
constexpr std::string_view kPunctuationRule = R"TXT(
**CHINESE PUNCTUATION & SPACING RULE** (仅中文字幕适用):
→ 不使用: 句号(。)、逗号(，)、问号(？)、感叹号(！)、顿号(、)
→ 允许使用:
   • 书名号「」『』: 用于引用、强调
   • 双引号"": 用于对话、引用
   • 省略号…: 用于表示停顿、省略
   • 破折号——: 用于解释说明
→ 断句方式: 通过换行（新 segment）实现，而非标点
→ **中文与数字/英文之间不加空格**:
   • ✅ F1比赛、iPhone手机、300公里、2025年、20辆车
   • ❌ F1 比赛、iPhone 手机、300 公里、2025 年、20 辆车
→ **并列项拆成独立 segment**（宁短勿长）:
   • 美国、中国、日本 → 三条独立字幕
   • 更短、更窄、更轻 → 根据语音节奏决定是否合并
例如:
  ❌ "大家好，今天我们聊一聊经济。"
  ✅ "大家好" + "今天我们聊一聊经济" (分两个 segment)
  ❌ "F1 比赛在 2025 年举办"
  ✅ "F1比赛在2025年举办"
)TXT";

// Builds the part that fills {2} of the main template. Like its two neighbours it returns either a
// whole section with its own line breaks or an empty string, so the template needs no condition.
std::string glossary_section(const std::vector<model::GlossaryItem>& glossary) {
  // With no terms the heading and the instruction below it go too, so the model is not told to
  // apply a list that is empty.
  if (glossary.empty()) return {};
  // The block itself neither starts nor ends with a line break. The one in front leaves a blank
  // line before the heading, and the one behind ends the last line, so the next section can follow
  // directly. Braces in the serialized JSON do no harm, because fmt reads replacement fields in
  // the format string alone, not in its arguments.
  return "\n" + fmt::format(kGlossaryBlock, model::serialize_glossary_item_list(glossary)) + "\n";
}

// Fills {3} of the main template, in the same way as the glossary section.
std::string speaker_section(const std::vector<model::SpeakerProfile>& speakers) {
  if (speakers.empty()) return {};
  // The block has exactly one replacement field, for the JSON; a literal brace added to its text
  // would have to be doubled for fmt.
  return "\n" + fmt::format(kSpeakerBlock, model::serialize_speaker_profile_list(speakers)) + "\n";
}

// Fills {1}, the first of the optional sections. Without a summary it adds nothing; with one, the
// section appears even if its fields are unset, because each has a fallback word.
std::string context_section(const std::optional<model::ContentSummary>& summary) {
  if (!summary) return {};
  std::string themes;
  // Joins the themes into one line: "racing" and "broadcast" become "racing, broadcast".
  for (const std::string& theme : summary->key_themes) {
    // The test is on the text built so far, so no separator comes before the first theme that has
    // any text.
    if (!themes.empty()) themes += ", ";
    themes += theme;
  }
  // This asks the list, not the joined text, so None stands for a summary that names no themes.
  if (summary->key_themes.empty()) themes = "None";
  // The arguments must keep the order genre, topic, style, themes, since the fields in the block
  // are unnumbered and fill from left to right.
  return "\n" +
         fmt::format(kContextBlock, summary->genre.value_or("Unknown"), summary->topic.value_or("Unknown"),
                     summary->style.value_or("Unknown"), themes) +
         "\n";
}

}  // namespace

std::string build_multimodal_refine_prompt(const std::vector<model::SubtitleSegment>& segments,
                                           const std::vector<model::GlossaryItem>& glossary,
                                           const std::vector<model::SpeakerProfile>& speakers,
                                           const std::optional<model::ContentSummary>& summary) {
  // The template shows a sample JSON object with single braces, which fmt would take for a
  // replacement field, so it goes through fill_numbered() instead. The position in this list is
  // the placeholder number: the count is {0}, the context {1}, the glossary {2}, the speakers {3},
  // the accuracy rule {4}, the punctuation rule {5} and the segments {6}. Moving an entry means
  // renumbering the template. The count and the data come from the same list, so the number the
  // model is told to reach matches what it is shown.
  return fill_numbered(
      kMultimodalTemplate,
      {std::to_string(segments.size()), context_section(summary), glossary_section(glossary), speaker_section(speakers),
       std::string(kAccuracyRule), std::string(kPunctuationRule), model::serialize_subtitle_segment_list(segments)});
}

// The required members are the same three that convert_items() insists on when it reads the reply,
// so a change to one side needs the same change on the other.
nlohmann::json build_refine_response_schema() {
  // nlohmann::json turns a braced list into an object when every element is a pair that starts
  // with a string, and into an array otherwise. That is why {{"type", "number"}} is an object and
  // {"start", "end", "text"} a list of names; the doubled braces are needed.
  return {{"type", "array"},
          {"items",
           {{"type", "object"},
            {"properties",
             {{"start", {{"type", "number"}}},
              {"end", {{"type", "number"}}},
              {"text", {{"type", "string"}}},
              {"speaker", {{"type", "string"}}}}},
            {"required", {"start", "end", "text"}}}}};
}

}  // namespace vexorant::commands::subtitle_refine
