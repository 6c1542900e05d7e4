// The texts of chunked refinement: the system prompts, the full-data message, the range
// instruction and the standalone chunk prompt.
#include "commands/subtitle_refine/chunk_prompts.hpp"

#include <fmt/core.h>

#include "commands/subtitle_refine/word_data.hpp"
#include "utils/text_replace.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

// For the language "en".
constexpr std::string_view kEnglishChunkSystemPrompt =
    R"TXT(You are a professional subtitle proofreader. You will receive complete word-level transcription data, then process different index ranges in batches.

## Core Goals
1. **Scanability**: Viewers should understand at a glance
2. **Timeline Alignment**: Respect speech pauses, don't force-merge short segments

## Data Format
Input is an array: `[index, "text", start_time*100, end_time*100]`
Time gaps indicate speaker pauses.

## Proofreading Principles
1. **Segmentation**: Gap > 30 should break; keep natural pause short segments
2. **Length**: Too long (>15 words) must split; short with pauses keep separate
3. **Correction**: Spelling, grammar, proper nouns, contractions
4. **Punctuation**: Every sentence must end with . ? or !
5. **Completeness**: Include every word

## Output Format
JSON array: [{"word_start": start_idx, "word_end": end_idx, "text": "corrected text."}, ...])TXT";

// For every other language.
constexpr std::string_view kChineseChunkSystemPrompt =
    R"TXT(你是专业字幕组的校对专家。你将收到完整的视频逐字转录数据，然后分批处理不同的索引范围。

## 核心目标
1. **扫读性**: 观众扫一眼就能理解
2. **时间轴对齐**: 尊重语音停顿，不强制合并短句

## 数据格式
输入数据是一个数组，每个元素格式为: `[索引, "文本", 开始时间*100, 结束时间*100]`
时间间隔反映说话人停顿。

## 校对原则
1. **断句**: 时间差 > 30 应断开，**重复强调词必须保持独立**（如"终于 终于 终于"）
2. **长度**: 过长(>25字)需拆分，短句有停顿则保留独立
3. **纠错**: 基于全文语境推理（垮蛋→寡淡、发声→发生、推出→推迟、四万→4万）
4. **格式**: 不加标点（无逗号句号问号顿号感叹号），允许书名号「」、双引号""、省略号…
5. **完整性**: 不遗漏任何 word

## 输出格式
JSON 数组: [{"word_start": 起始索引, "word_end": 结束索引, "text": "校对后文本"}, ...])TXT";

// "{start}" and "{end}" stand for the first and the last index of the range.
constexpr std::string_view kRangeInstruction =
    "请处理索引范围 {start} 到 {end} 的 words。\n\n注意：\n- 只输出这个范围内的 segments\n- word_start 必须 >= "
    "{start}\n"
    "- word_end 必须 <= {end}\n- 确保覆盖范围内所有 words\n\n直接返回 JSON 数组，不要解释。";

}  // namespace

// The view points at a constant with static lifetime, so it stays valid after the call. The
// comparison takes no variants: "EN" and "en-US" get the Chinese prompt.
std::string_view chunk_system_prompt(std::string_view language) {
  return language == "en" ? kEnglishChunkSystemPrompt : kChineseChunkSystemPrompt;
}

// The same message is used for the token count, the explicit cache and the implicit-caching
// requests, so a change to its wording affects all three. The indices in its data must agree with
// those that range_instruction names, since the model answers in them.
std::string word_data_message(std::span<const model::WhisperWord> words) {
  return fmt::format("Below is the full word-level transcription data ({} words total):\n\n```json\n{}\n```",
                     words.size(), refine_word_data(words));
}

// Both indices are positions in the whole transcript. For 0 and 199 the text asks for the range 0
// to 199 and repeats the two numbers as the bounds for word_start and word_end.
std::string range_instruction(std::size_t start_idx, std::size_t end_idx) {
  // Each marker stands in the text twice, so all its occurrences are replaced. This first pass
  // inserts digits alone and therefore cannot create an "{end}" for the second one to hit.
  const std::string with_start = utils::replace_all(kRangeInstruction, "{start}", std::to_string(start_idx));
  return utils::replace_all(with_start, "{end}", std::to_string(end_idx));
}

// Word k of the slice is sent with index `start_idx` + k, so the reply speaks in positions of the
// whole transcript and is read like the replies of the other ways. The caller must pass exactly
// the words from `start_idx` to `end_idx`; nothing here compares the slice with the range.
std::string standalone_chunk_prompt(std::size_t chunk_idx, std::size_t start_idx, std::size_t end_idx,
                                    std::span<const model::WhisperWord> chunk_words) {
  // Chunk ids count from 0 and the parts in the prompt from 1: chunk 1 with 200 words from index
  // 200 becomes part 2, index 200 to 399.
  return fmt::format(
      "This is part {} of the word-level transcription data (index {} to {}, {} words total):\n\n```json\n{}\n```\n\n"
      "Process these words and return a JSON array.",
      chunk_idx + 1, start_idx, end_idx, chunk_words.size(), refine_word_data(chunk_words, start_idx));
}

}  // namespace vexorant::commands::subtitle_refine
