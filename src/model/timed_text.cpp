// The readers and writers of the timed text records.
#include "model/timed_text.hpp"

namespace vexorant::json {

// An explicit instantiation emits the codec's members in this translation unit; the same
// definition in a second source file would break the one-definition rule.
template struct RecordCodec<model::WhisperSegment>;
template struct RecordCodec<model::WhisperWord>;
template struct RecordCodec<model::WhisperVerboseJson>;
template struct RecordCodec<model::SubtitleSegment>;
template struct RecordCodec<model::WordIndexedSegment>;

}  // namespace vexorant::json

namespace vexorant::model {

// Text that does not read as the record comes back as the error string, so check the result before
// dereferencing it; the four readers below work the same way.
std::expected<WhisperVerboseJson, std::string> deserialize_whisper_verbose_json(std::string_view body) {
  return json::read_text<WhisperVerboseJson>(body);
}

std::expected<WhisperSegment, std::string> deserialize_whisper_segment(std::string_view text) {
  return json::read_text<WhisperSegment>(text);
}

std::expected<WhisperWord, std::string> deserialize_whisper_word(std::string_view text) {
  return json::read_text<WhisperWord>(text);
}

std::expected<SubtitleSegment, std::string> deserialize_subtitle_segment(std::string_view text) {
  return json::read_text<SubtitleSegment>(text);
}

std::expected<WordIndexedSegment, std::string> deserialize_word_indexed_segment(std::string_view text) {
  return json::read_text<WordIndexedSegment>(text);
}

nlohmann::json whisper_word_to_value(const WhisperWord& word) { return json::write_value(word); }
// The whole list goes through one write_value call, giving a single JSON value for all the words;
// an empty list gives an empty array, not null.
nlohmann::json whisper_word_to_value(const std::vector<WhisperWord>& words) { return json::write_value(words); }

nlohmann::json whisper_segment_to_value(const WhisperSegment& segment) { return json::write_value(segment); }
nlohmann::json whisper_segment_to_value(const std::vector<WhisperSegment>& segments) {
  return json::write_value(segments);
}

nlohmann::json subtitle_segment_to_value(const SubtitleSegment& segment) { return json::write_value(segment); }
nlohmann::json subtitle_segment_to_value(const std::vector<SubtitleSegment>& segments) {
  return json::write_value(segments);
}

// Unlike the `_to_value` functions, this returns finished JSON text. Assigned to a member of a
// nlohmann::json value it would become one quoted string, so use subtitle_segment_to_value to nest
// the segments.
std::string serialize_subtitle_segment_list(const std::vector<SubtitleSegment>& segments) {
  return json::write_indented(segments);
}

}  // namespace vexorant::model
