// The prompt of single-request text refinement, its glossary lines, and the word budget
// that decides whether a transcript goes in one request.
#include "commands/subtitle_refine/refine_prompt.hpp"

#include <fmt/core.h>

#include "commands/subtitle_refine/word_data.hpp"
#include "utils/text_replace.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

// The English proofreading prompt; "{words}" stands for the word data.
constexpr std::string_view kEnglishTemplate = R"TXT(# Task: English Subtitle Proofreading and Optimization

You will receive a sequence of transcribed words (JSON array). Your goal is to regroup these words into high-quality English subtitles.

## Core Goals

1. **Scanability**: Viewers should understand at a glance without effort
2. **Timeline Alignment**: Subtitle timing must match the speech

## Input Format

Each element in the input array is: `[index, "text", start_time, end_time]`
- index: 0-based integer
- text: the word content
- start_time/end_time: in centiseconds (e.g., 150 = 1.50 seconds)
- **Time gaps between adjacent words indicate speaker pauses**

---

## Step-by-Step Workflow

### Step 1: Global Understanding

1. **Identify Topic**
   - What is this video about? (tech, finance, lifestyle, gaming...)
   - What domain-specific terms might appear?

2. **Identify Speaking Style**
   - Fast-paced narration / slow explanation / casual conversation

### Step 2: Corrections

1. **Spelling and Grammar**
   - Fix errors based on context
   - Ensure subject-verb agreement

2. **Proper Nouns**
   - Preserve original form: iPhone, YouTube, AI, GPU
   - Capitalize correctly

3. **Contractions**
   - Use natural contractions: I'm, it's, don't, won't, we're
   - This makes subtitles more readable

### Step 3: Sentence Restructuring (Most Critical)

#### Core Principle: Respect Timeline, Maintain Scanability

**Use timestamps to identify pauses**:
- When gap > 30 (0.3s): Speaker is pausing, **should break here**
- When gap > 80 (0.8s): Clear paragraph/topic transition

**When to keep short segments (don't force-merge!)**:
- Deliberate emphasis pauses (e.g., "Finally... finally... finally") → Keep separate
- Exclamations ("Wow", "Oh", "Yeah") → Keep separate
- Listing items separately → Keep separate

**When to merge**:
- Only when timestamps show tight connection (gap < 10, i.e., 0.1s)
- AND the words were obviously split by transcription error

**When to split**:
- Subtitles too long (> 15 words) cause viewers to finish reading before speech ends
- Split at natural pause points or semantic boundaries
- Each part should still be a complete thought

#### Standards for each subtitle:
- **Scanability**: Understandable at a glance
- **Completeness**: Forms a complete semantic unit
- **Timing**: Length matches the corresponding speech duration

#### Never break between:
- ❌ Verb and its direct object
- ❌ Preposition and its object
- ❌ Article and noun
- ❌ Number and unit

### Step 4: Punctuation (Required for English)

- Every sentence MUST end with proper punctuation (. ? !)
- Use commas for clauses and insertions
- Use quotation marks "" for dialogue/quotes
- Use apostrophes correctly (it's, don't, we're)

### Step 5: Quality Check

Verify each output:
- ✓ Does it read smoothly on its own?
- ✓ Are all words covered?
- ✓ Does the segmentation respect speech pauses?
- ✓ Are short natural pauses preserved (not force-merged)?

---

## Input Data
```json
{words}
```

## Output Format
Return a JSON array ONLY, no explanation:
```json
[
  {"word_start": 0, "word_end": 5, "text": "Corrected subtitle text."},
  ...
]
```

**Must satisfy**:
1. Use original indices (first element) for `word_start`/`word_end`
2. Seamless coverage (prev.word_end + 1 = next.word_start)
3. `text` must include proper punctuation
4. First segment's `word_start` = minimum index in input)TXT";

// The Chinese proofreading prompt, for every language but "en".
constexpr std::string_view kChineseTemplate = R"TXT(# 任务：中文字幕智能校对

你将收到一段视频的逐字转录数据（words 数组），需要将其重组为高质量的中文字幕。

## 核心目标

1. **扫读性**：观众扫一眼就能理解，不需要认真阅读字幕
2. **时间轴对齐**：字幕出现时机必须和语音匹配

## 输入格式说明

输入是一个数组，每个元素格式为: `[索引, "文本", 开始时间, 结束时间]`
- 索引: 从 0 开始的整数
- 文本: 该词的内容
- 开始/结束时间: 以 1/100 秒为单位（例如 150 = 1.50 秒）
- **相邻 word 的时间间隔反映说话人的停顿**

---

## 分步处理流程

### Step 1: 全局理解（先通读再处理，这是最重要的步骤）

**请先完整阅读所有 words，理解视频的整体内容和语境，然后再开始处理。**

1. **识别主题领域**
   - 视频主题是什么？（科技、财经、政治、生活、游戏...）
   - 该领域的常用术语和专业词汇有哪些？
   - 视频中提到了哪些关键实体（人名、地名、产品名）？

2. **识别说话风格**
   - 快节奏解说 / 慢节奏讲解 / 对话聊天
   - 正式严肃 / 轻松口语

### Step 2: 纠错（基于全文语境推理，利用你的推理能力）

**利用你对全文内容的理解来纠正转录错误：**

1. **同音字/形近字纠错**（高优先级）
   - 结合**整个视频的主题和上下文**判断正确用字
   - 常见错误示例：
     - 垮蛋 → 寡淡（形容平淡无奇）
     - 发声 → 发生（事件发生）
     - 推出 → 推迟（延迟时间）
     - 拿便宜 → 哪便宜（疑问词）
     - 原件 → 元件（机械零件）
     - 加曾 → 加征（税收）
     - 做 ↔ 作（根据语境判断）

2. **专有名词统一**
   - 英文术语保持原样：AI、GPU、iPhone、F1、IMF、GDP
   - 中文术语使用标准表达

3. **合并被错误拆分的词**
   - F 1 → F1
   - 20 26 → 2026
   - Section 3 01 → Section 301

4. **数字格式**
   - 一律使用阿拉伯数字：3.2%、2025年、4万亿、2万字
   - 包括汉字数字也要转换：四万 → 4万，两万 → 2万

### Step 3: 断句重组（核心步骤）

#### 核心原则：尊重时间轴，保持扫读性

**利用时间戳判断停顿**：
- 当 word[n+1].开始时间 - word[n].结束时间 **> 30**（0.3秒）：说话人有停顿，**应该断开**
- 当间隔 **> 80**（0.8秒）：明显的段落/话题转换点

**宁短勿长原则**：
- **字幕跟随说话节奏**：说到哪里，显示到哪里，不要提前出现太久
- **优先保持短句**：每条字幕 10-15 字为佳，最多不超过 25 字

**识别并列关系（必须拆分）**：
1. **顿号关系**（说话时有停顿）：
   - 如果 words 之间有明显停顿（> 0.3秒），说明是并列项
   - 例如：["中国", (停顿0.4秒), "美国", (停顿0.3秒), "日本"]
   - 拆分为：三条独立字幕

2. **形容词并列**：
   - 例如：["更", "短", (停顿), "更", "窄", (停顿), "更", "轻"]
   - 如果每个形容词之间有停顿，拆分为：三条独立字幕
   - 如果紧密连接（< 0.1秒），可以合并为一条："更短 更窄 更轻"

3. **重复强调**：
   - 例如：["终于", (停顿), "终于", (停顿), "终于"]
   - 必须拆分为：三条独立字幕

**识别口语引导词（优先独立）**：
- "你看"、"所以说"、"整体来看"、"那么"、"首先"、"其次"、"最后"
- 如果后面有停顿（> 0.2秒），独立成一条字幕
- 例如：["整体", "来", "看", (停顿0.5秒), "新", "赛车", "将", ...]
- 拆分为："整体来看" + "新赛车将..."

**什么时候合并**：
- 仅当时间戳显示紧密连接（间隔 < 10，即 0.1秒）
- 且语意明显被转录错误拆分时
- 例如：["300", "公里", "每", "小时", (停顿0.15秒), "20", "辆", "车"]
  - "300公里每小时"紧密连接 → 合并
  - 停顿后 → 断开
  - "20辆车"紧密连接 → 合并
  - 结果：两条字幕

**什么时候拆分**：
- 字幕过长（> 25字）会导致声音还没说完，观众已读完全句
- 在自然停顿点或语义边界拆分（主谓之间、分句之间）
- 拆分后每段仍是完整语意单元

**断句示例（基于 words 时间戳）**：

示例 1 - 并列项拆分：
```
输入 words: [
  [0, "美国", 100, 120],
  [1, "中国", 160, 180],  // 停顿 0.4秒
  [2, "日本", 220, 240]   // 停顿 0.4秒
]
输出: 
  {"word_start": 0, "word_end": 0, "text": "美国"}
  {"word_start": 1, "word_end": 1, "text": "中国"}
  {"word_start": 2, "word_end": 2, "text": "日本"}
```

示例 2 - 口语引导词独立：
```
输入 words: [
  [0, "整体", 100, 120],
  [1, "来", 120, 135],
  [2, "看", 135, 150],
  [3, "新", 200, 215],  // 停顿 0.5秒
  [4, "赛车", 215, 240],
  [5, "将", 240, 255],
  ...
]
输出:
  {"word_start": 0, "word_end": 2, "text": "整体来看"}
  {"word_start": 3, "word_end": ..., "text": "新赛车将..."}
```

示例 3 - 紧密数据合并：
```
输入 words: [
  [0, "300", 100, 115],
  [1, "公里", 115, 130],
  [2, "每", 130, 140],
  [3, "小时", 140, 155],
  [4, "20", 170, 185],  // 停顿 0.15秒
  [5, "辆", 185, 195],
  [6, "车", 195, 205]
]
输出:
  {"word_start": 0, "word_end": 3, "text": "300公里每小时"}
  {"word_start": 4, "word_end": 6, "text": "20辆车"}
```

#### 每条字幕的标准：
- **扫读性**：一眼能理解
- **完整性**：是一个完整的语意单元
- **适配性**：长度匹配对应语音的时长

#### 禁止断开的位置：
- ❌ 动词与直接宾语之间（如"重塑了/格局"错误）
- ❌ 介词与宾语之间
- ❌ "的"字结构内部（如"关税的/旋风"错误，应为"关税的旋风/刮到了"）
- ❌ 数字与单位之间
- ❌ 专有名词内部

### Step 4: 格式规范

**中文标点规则**：
→ **不使用**: 句号(。)、逗号(，)、问号(？)、感叹号(！)、顿号(、)
→ **允许使用**: 书名号「」、双引号""、省略号…、破折号——
→ **通过换行（新 segment）实现断句**，而非标点符号

**中文与数字/英文之间不加空格**：
  - ✅ F1比赛、iPhone手机、300公里、2025年、20辆车
  - ❌ F1 比赛、iPhone 手机、300 公里、2025 年、20 辆车

**并列项拆成独立字幕**（宁短勿长）：
  - 美国、中国、日本 → 拆成三条独立字幕："美国" + "中国" + "日本"
  - 更短、更窄、更轻 → 拆成三条或合并为一条："更短 更窄 更轻"（根据语音节奏）

### Step 5: 质量自检

对每条输出验证：
- ✓ 单独阅读是否通顺？
- ✓ 是否覆盖了所有 words？
- ✓ 断句是否尊重了语音停顿？
- ✓ 重复强调词是否保持独立？（如"终于 终于 终于"）
- ✓ 同音字是否都已纠正？
- ✓ 标点符号是否符合规范？（无句号逗号问号感叹号顿号）

---

## 输入数据

```json
{words}
```

## 输出格式

返回 JSON 数组，直接输出，不要解释：
```json
[
  {"word_start": 0, "word_end": 5, "text": "校对后的字幕文本"},
  ...
]
```

**必须满足**：
1. `word_start` 和 `word_end` 使用输入中的原始索引值（第一个元素）
2. 覆盖所有 words，索引连续（上一个 word_end + 1 = 下一个 word_start）
3. 第一个 segment 的 `word_start` = 输入最小的索引值
4. `text` 反映正确的语义)TXT";

// Text that build_refine_prompt swaps for the word data. It must match the placeholder in both
// templates byte for byte, or the request would go out with the marker and no words.
constexpr std::string_view kWordsMarker = "{words}";
constexpr std::string_view kGlossaryAnchor = "INPUT WORDS:";

// Builds the glossary block from the lines of format_refine_glossary_lines. A missing list and an
// empty one both give an empty string, which build_refine_prompt takes as the sign to insert
// nothing, so no heading appears without terms under it.
std::string glossary_section(const std::optional<std::vector<model::GlossaryItem>>& glossary) {
  if (!glossary || glossary->empty()) return {};
  std::string section = "\n\n[GLOSSARY - 术语表]\n请在优化字幕时使用以下术语的标准翻译：\n";
  bool first = true;
  for (const std::string& line : format_refine_glossary_lines(*glossary)) {
    // The lines come without breaks, so one is put before each line but the first; the break after
    // the loop ends the last line. Two terms thus give two lines, with a single break between them
    // and one at the end.
    if (!first) section.push_back('\n');
    section += line;
    first = false;
  }
  section.push_back('\n');
  return section;
}

// Builds the constraint block put ahead of the template. The language value is a format argument,
// not part of the format string, so braces in it are copied as they are; literal braces added to
// the text itself would have to be doubled.
std::string language_section(std::string_view language) {
  return fmt::format(
      "\n\n[LANGUAGE CONSTRAINT - 语言约束]\n"
      "**CRITICAL**: 输出语言必须与输入字幕的语言保持一致。\n"
      "- 输入字幕语言: {}\n"
      "- 即使音频内容是其他语言，也必须保持输出为该语言\n"
      "- 不要将字幕\"纠正\"为音频语言\n"
      "\n",
      language);
}

}  // namespace

// Gives the largest word count that run_refinement still sends as one request; above it the same
// number divides the count for the announced chunk total, so it must never be zero. The ids are
// matched as substrings, not as whole names.
std::size_t refine_word_budget(std::string_view model_id) {
  // Tested first, so an id that contains both "gemini" and "o3" gets 3000. "Gemini" with a capital
  // G does not match and falls through, to 1500 if the id has no "o3" either.
  if (utils::contains(model_id, "gemini")) return 3000;
  if (utils::contains(model_id, "o3")) return 2500;
  return 1500;
}

// Turns glossary items into prompt lines, one string each; glossary_section supplies the breaks
// between them. A line break inside a term or translation is kept, and would split the item over
// two prompt lines.
std::vector<std::string> format_refine_glossary_lines(const std::vector<model::GlossaryItem>& items) {
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const model::GlossaryItem& item : items) {
    // The translation is printed even for a kept term; the flag only adds the mark. Because the
    // space before the mark is part of the format, a line without the mark ends in a blank: term
    // "GPU" with translation "显卡" gives "  - GPU: 显卡 ".
    lines.push_back(fmt::format("  - {}: {} {}", item.term, item.translation, item.keep_original ? "(保留原文)" : ""));
  }
  return lines;
}

// Assembles the prompt in a fixed order: the template is filled with the word data, the language
// block is put before it, and the glossary is inserted last. Since the language and the glossary
// are added to the filled text, a "{words}" inside either stays as it is. The word count is not
// checked here; run_refinement compares it with the budget before it takes the single-request
// road.
std::string build_refine_prompt(std::span<const model::WhisperWord> words, const RefineRunConfig& config) {
  // The comparison is exact, so "en-US" or "EN" gets the Chinese template while the language block
  // still names the value as given. The view points at a constant with static storage, so it stays
  // valid.
  const std::string_view chosen = config.language == "en" ? kEnglishTemplate : kChineseTemplate;
  std::string prompt =
      language_section(config.language) + utils::replace_all(chosen, kWordsMarker, refine_word_data(words));
  const std::string glossary = glossary_section(config.glossary);
  if (!glossary.empty()) {
    // Looks for the anchor in the filled prompt, so its first occurrence there decides the place.
    // npos is not a valid insert position, and std::string::insert would throw std::out_of_range
    // on it; position 0 is used instead, which puts the glossary ahead of the language block.
    const std::size_t anchor = prompt.find(kGlossaryAnchor);
    prompt.insert(anchor == std::string::npos ? 0 : anchor, glossary);
  }
  return prompt;
}

}  // namespace vexorant::commands::subtitle_refine
