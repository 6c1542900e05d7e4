// libFuzzer target for what is read out of a model's text answer: the clean-up steps, the
// JSON repair (its result must be JSON), and the chunk, multimodal and pre-analysis reply
// readers against a small fixed word list and cue list. Times that come out must be sound.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/model_reply/reply_cleanup.hpp"
#include "commands/pre_analysis/response_parsing.hpp"
#include "commands/subtitle_refine/chunk_reply.hpp"
#include "commands/subtitle_refine/json_repair.hpp"
#include "commands/subtitle_refine/multimodal_reply.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace vexorant;
using namespace vexorant::commands;

namespace {

const std::vector<model::WhisperWord>& words() {
  static const std::vector<model::WhisperWord> list = {
      {0.0, 0.4, "Hello"}, {0.5, 0.9, "there,"}, {1.2, 1.6, "how"}, {1.7, 2.0, "are"}, {2.1, 2.6, "you?"}};
  return list;
}

const std::vector<model::SubtitleSegment>& cues() {
  static const std::vector<model::SubtitleSegment> list = {{0.0, 0.9, "Hello there,"}, {1.2, 2.6, "how are you?"}};
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  (void)model_reply::strip_code_fences(text);
  (void)model_reply::fix_trailing_commas(text);
  (void)model_reply::extract_json_array(text);
  (void)model_reply::reply_excerpt(text);
  if (const auto repaired = subtitle_refine::repair_json(text)) {
    fuzz::require(nlohmann::json::accept(*repaired));
  }

  if (const auto chunk = subtitle_refine::parse_refine_chunk_response(text, words(), {0, words().size() - 1})) {
    fuzz::require_sound_times(chunk->segments);
  }
  if (const auto segments = subtitle_refine::parse_multimodal_refine_response(text, cues())) {
    fuzz::require_sound_times(*segments);
    const double recall = subtitle_refine::content_recall(cues(), *segments);
    fuzz::require(recall >= 0.0 && recall <= 1.0);
  }
  (void)pre_analysis::parse_pre_analysis_response(text, {0, 2});
  return 0;
}
