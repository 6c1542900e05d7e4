// Timed text: the verbose JSON body of a speech-to-text reply with its segments and words,
// the subtitle cue every later step works with, and the proofread line of a refinement
// model that points into a word list. Times are seconds.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/io.hpp"

namespace vexorant::model {

// One segment as the speech-to-text provider cut it.
struct WhisperSegment {
  double start = 0.0;
  double end = 0.0;
  std::string text;
  bool operator==(const WhisperSegment&) const = default;
};

// One recognised word. Providers send its text as `word` or as `text`.
struct WhisperWord {
  double start = 0.0;
  double end = 0.0;
  std::string word;
  bool operator==(const WhisperWord&) const = default;
};

// The body of one speech-to-text reply. Nothing is required; an empty list is kept apart
// from an absent one.
struct WhisperVerboseJson {
  std::optional<std::string> text;
  std::optional<std::vector<WhisperSegment>> segments;
  std::optional<std::vector<WhisperWord>> words;
  std::optional<std::string> language;
  bool operator==(const WhisperVerboseJson&) const = default;
};

// A subtitle cue; the text may hold line breaks.
struct SubtitleSegment {
  double start = 0.0;
  double end = 0.0;
  std::string text;
  bool operator==(const SubtitleSegment&) const = default;
};

// A proofread line: the positions (from 0, both included) of its first and last word in
// the word list the model was given.
struct WordIndexedSegment {
  std::size_t word_start = 0;
  std::size_t word_end = 0;
  std::string text;
  bool operator==(const WordIndexedSegment&) const = default;
};

constexpr auto json_descriptor(std::type_identity<WhisperSegment>) {
  return json::record<WhisperSegment>("struct WhisperSegment", json::field("start", &WhisperSegment::start),
                                      json::field("end", &WhisperSegment::end),
                                      json::field("text", &WhisperSegment::text));
}

constexpr auto json_descriptor(std::type_identity<WhisperWord>) {
  return json::record<WhisperWord>("struct WhisperWord", json::field("start", &WhisperWord::start),
                                   json::field("end", &WhisperWord::end),
                                   json::field("word", &WhisperWord::word).also_named("text"));
}

constexpr auto json_descriptor(std::type_identity<WhisperVerboseJson>) {
  return json::record<WhisperVerboseJson>("struct WhisperVerboseJson", json::field("text", &WhisperVerboseJson::text),
                                          json::field("segments", &WhisperVerboseJson::segments),
                                          json::field("words", &WhisperVerboseJson::words),
                                          json::field("language", &WhisperVerboseJson::language));
}

constexpr auto json_descriptor(std::type_identity<SubtitleSegment>) {
  return json::record<SubtitleSegment>("struct SubtitleSegment", json::field("start", &SubtitleSegment::start),
                                       json::field("end", &SubtitleSegment::end),
                                       json::field("text", &SubtitleSegment::text));
}

constexpr auto json_descriptor(std::type_identity<WordIndexedSegment>) {
  return json::record<WordIndexedSegment>("struct WordIndexedSegment",
                                          json::field<json::Usize>("word_start", &WordIndexedSegment::word_start),
                                          json::field<json::Usize>("word_end", &WordIndexedSegment::word_end),
                                          json::field("text", &WordIndexedSegment::text));
}

// Readers of JSON text; errors end with the line and column of the fault. A model's reply
// holding a list reads with `json::read_text<std::vector<SubtitleSegment>>` (likewise for
// the other records): elements in order, the first one that fails ends the read.
std::expected<WhisperVerboseJson, std::string> deserialize_whisper_verbose_json(std::string_view body);
std::expected<WhisperSegment, std::string> deserialize_whisper_segment(std::string_view text);
std::expected<WhisperWord, std::string> deserialize_whisper_word(std::string_view text);
std::expected<SubtitleSegment, std::string> deserialize_subtitle_segment(std::string_view text);
std::expected<WordIndexedSegment, std::string> deserialize_word_indexed_segment(std::string_view text);

// Value forms, as the ".verbose.json" files hold them (members in name order). A word's
// text is always written as `word`.
nlohmann::json whisper_word_to_value(const WhisperWord& word);
nlohmann::json whisper_word_to_value(const std::vector<WhisperWord>& words);
nlohmann::json whisper_segment_to_value(const WhisperSegment& segment);
nlohmann::json whisper_segment_to_value(const std::vector<WhisperSegment>& segments);
nlohmann::json subtitle_segment_to_value(const SubtitleSegment& segment);
nlohmann::json subtitle_segment_to_value(const std::vector<SubtitleSegment>& segments);

// A cue list as prompts carry it: indented by two spaces, members as `start`, `end`, `text`.
std::string serialize_subtitle_segment_list(const std::vector<SubtitleSegment>& segments);

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in timed_text.cpp.
extern template struct RecordCodec<model::WhisperSegment>;
extern template struct RecordCodec<model::WhisperWord>;
extern template struct RecordCodec<model::WhisperVerboseJson>;
extern template struct RecordCodec<model::SubtitleSegment>;
extern template struct RecordCodec<model::WordIndexedSegment>;

}  // namespace vexorant::json
