// The fixed instruction of the audio pre-analysis request: what to draw from the audio
// (language, key terms, speakers, a content summary) and the shape of the answer.
#include "commands/pre_analysis/analysis_prompt.hpp"

namespace vexorant::commands::pre_analysis {

namespace {

// Sent exactly as written: the same for every language, model and recording.
constexpr std::string_view kPrompt =
    R"PROMPT(You are an expert audio analyst. Analyze the provided audio segments and extract the following information:

1. PRIMARY LANGUAGE DETECTION
   - Identify the main spoken language in the audio
   - Output as ISO 639-1 code (zh, en, ja, ko, es, fr, de, etc.)
   - If multiple languages, choose the most frequently spoken one

2. KEY TERMINOLOGY EXTRACTION
   - Extract proper nouns, brand names, technical terms, and specialized vocabulary
   - For each term, provide:
     * term: The original term as spoken
     * translation: Standard translation (use Google Search to verify if needed)
     * keep_original: true if the speaker intentionally uses a foreign term (e.g., explaining an English term in Chinese)
     * notes: Brief context or explanation
   - Focus on terms that are important for accurate transcription
   - Avoid common words and generic terms

3. SPEAKER PROFILES
   - Identify distinct speakers by voice characteristics
   - For each speaker, provide:
     * id: Sequential ID like "Speaker 1", "Speaker 2", etc.
     * voice_description: Describe voice characteristics (gender, pitch, accent, etc.)
     * role: Infer role if possible (host, guest, narrator, interviewer, etc.)
     * gender: "male", "female", or "unknown"
     * name: Extract name if mentioned in the audio, otherwise null
   - Assign consistent IDs throughout the audio

4. CONTENT SUMMARY
   - Briefly summarize the content to help with transcription accuracy
   - Provide:
     * genre: Type of content (e.g., "科技评测", "播客访谈", "教程", "新闻", "电影", "游戏解说")
     * topic: Main subject being discussed
     * style: Presentation style (e.g., "讲解", "对话", "叙述", "访谈")
     * key_themes: Array of key topics/themes mentioned (max 5)

OUTPUT FORMAT:
Return a JSON object with the following structure:
{
  "primary_language": "zh",
  "content_summary": {
    "genre": "科技评测",
    "topic": "F1赛车直播技术",
    "style": "讲解",
    "key_themes": ["直播技术", "摄像机位", "数据传输"]
  },
  "glossary": [
    {
      "term": "ThinkStation",
      "translation": "ThinkStation",
      "keep_original": true,
      "notes": "Product name"
    }
  ],
  "speakers": [
    {
      "id": "Speaker 1",
      "voice_description": "Male, mid-range, Chinese accent",
      "role": "Host",
      "gender": "male",
      "name": null
    }
  ]
}

IMPORTANT:
- Return ONLY the JSON object, no additional text
- If no terms found, return empty glossary array
- If no speakers detected, return empty speakers array
- content_summary is always required
- Ensure all JSON is valid and properly formatted)PROMPT";

}  // namespace

// Gives the caller its own copy of the text, which run_pre_analysis puts after the audio parts.
// The member names in the sample answer are a contract with parse_pre_analysis_response, which
// looks them up by exactly these names. If "term" were renamed here alone, an answer that followed
// the new name would lose its glossary items, since an item without a term is dropped; a renamed
// "primary_language" would turn into "auto". Some rules are only requests to the model: the limit
// of 5 key themes, for one, is not enforced when the answer is read. The raw literal keeps quotes
// and line breaks as they stand, so an edit needs no escapes.
std::string pre_analysis_prompt() { return std::string(kPrompt); }

}  // namespace vexorant::commands::pre_analysis
