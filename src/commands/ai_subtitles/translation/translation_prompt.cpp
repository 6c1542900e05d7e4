// The translation prompt and the target-language names.
#include "commands/ai_subtitles/translation/translation_prompt.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "model/glossary.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// The lookup compares whole codes, so each regional form needs a row of its own: "fr-FR" is
// listed, while "fr-CA" matches nothing and reaches the prompt as the bare code. The array size
// has to follow the number of rows; a size that is too large would leave empty pairs at the end,
// and an empty code would then match one of them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kDisplayNames = {{
    {"zh", "简体中文"},      {"zh-CN", "简体中文"},      {"zh-Hans", "简体中文"},
    {"zh-TW", "繁体中文"},   {"zh-Hant", "繁体中文"},    {"en", "English"},
    {"en-US", "English"},    {"en-GB", "English"},       {"ja", "日本語"},
    {"ja-JP", "日本語"},     {"ko", "한국어"},           {"ko-KR", "한국어"},
    {"fr", "Français"},      {"fr-FR", "Français"},      {"de", "Deutsch"},
    {"de-DE", "Deutsch"},    {"es", "Español"},          {"es-ES", "Español"},
    {"pt", "Português"},     {"pt-PT", "Português"},     {"pt-BR", "Português"},
    {"ru", "Русский"},       {"ru-RU", "Русский"},       {"ar", "العربية"},
    {"ar-SA", "العربية"},    {"it", "Italiano"},         {"it-IT", "Italiano"},
    {"nl", "Nederlands"},    {"nl-NL", "Nederlands"},    {"pl", "Polski"},
    {"pl-PL", "Polski"},     {"tr", "Türkçe"},           {"tr-TR", "Türkçe"},
    {"vi", "Tiếng Việt"},    {"vi-VN", "Tiếng Việt"},    {"th", "ไทย"},
    {"th-TH", "ไทย"},        {"id", "Bahasa Indonesia"}, {"id-ID", "Bahasa Indonesia"},
    {"ms", "Bahasa Melayu"}, {"ms-MY", "Bahasa Melayu"},
}};

// The template; {0} the target name, {1} the glossary block, {2} the context block, {3}
// the batch as JSON.
constexpr std::string_view kPromptTemplate =
    "# 任务：字幕翻译\n"
    "\n"
    "请将以下字幕翻译成{0}。\n"
    "\n"
    "{1}{2}## 输入字幕\n"
    "\n"
    "```json\n"
    "{3}\n"
    "```\n"
    "\n"
    "## 翻译要求\n"
    "\n"
    "1. **准确性**：准确传达原文含义，不遗漏信息\n"
    "2. **自然性**：使用目标语言的自然表达，不要逐字翻译\n"
    "3. **时间轴保持**：保持原有的 start 和 end 时间戳不变\n"
    "4. **术语一致性**：专有名词、技术术语保持一致\n"
    "5. **格式规范**：\n"
    "   - 中文字幕：不使用句号、逗号、问号、感叹号、顿号\n"
    "   - 英文字幕：必须使用正确的标点符号\n"
    "6. **长度适配**：翻译后的字幕长度应与原文相近，避免过长或过短\n"
    "\n"
    "## 输出格式\n"
    "\n"
    "返回 JSON 数组，保持原有结构：\n"
    "```json\n"
    "[\n"
    "  {{\"start\": 0.0, \"end\": 2.5, \"text\": \"翻译后的文本\"}},\n"
    "  ...\n"
    "]\n"
    "```\n"
    "\n"
    "直接输出 JSON，不要添加任何解释。";

// With no terms the result is empty, so the template's {1} vanishes and the prompt shows no
// heading over an empty list.
std::string glossary_block(const std::vector<GlossaryTermRow>& glossary) {
  if (glossary.empty()) return {};
  std::vector<model::GlossaryItem> items;
  items.reserve(glossary.size());
  for (const GlossaryTermRow& row : glossary) {
    // keep_original has to be carried over, because the instruction below the JSON refers to that
    // field by name.
    items.push_back(model::GlossaryItem{row.id, row.term, row.translation, row.keep_original, std::nullopt});
  }
  return fmt::format(
      "\n**术语表**：\n```json\n{}\n```\n\n翻译时请遵循术语表中的标准翻译。如果 `keep_original` 为 "
      "true，保留原文不翻译。\n",
      model::serialize_glossary_item_list(items));
}

// Numbers the lines from 1 in the order given: {"A", "B"} becomes "1. A" and "2. B" on separate
// lines. Without earlier lines the whole section is dropped.
std::string context_block(const std::vector<std::string>& context) {
  if (context.empty()) return {};
  std::string lines;
  for (std::size_t i = 0; i < context.size(); ++i) {
    // The break goes before every line but the first, so the list ends without one and the format
    // string below alone decides the spacing after it.
    if (i > 0) lines += '\n';
    lines += fmt::format("{}. {}", i + 1, context[i]);
  }
  return fmt::format("\n**前序译文**（供参考，保持翻译风格一致）：\n{}\n\n", lines);
}

}  // namespace

// The view points into the static table for a known code, but into the caller's own text for an
// unknown one, so it must not outlive that text.
std::string_view target_language_display_name(std::string_view code) {
  for (const auto& [known, name] : kDisplayNames) {
    if (known == code) return name;
  }
  return code;
}

std::string build_translation_prompt(const std::vector<model::SubtitleSegment>& segments,
                                     std::string_view target_language, const std::vector<GlossaryTermRow>& glossary,
                                     const std::vector<std::string>& context) {
  // Argument order is fixed by the numbered placeholders. Inserted text is not scanned again, so
  // braces in cues, terms or the batch JSON stay as they are; only the template itself has to
  // double its literal braces.
  return fmt::format(kPromptTemplate, target_language_display_name(target_language), glossary_block(glossary),
                     context_block(context), model::serialize_subtitle_segment_list(segments));
}

}  // namespace vexorant::commands::ai_subtitles
