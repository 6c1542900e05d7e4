// The per-type settings of a subtask: `SubTaskOptions`, tagged by `type`, carrying one of
// six option records whose members stand flat beside the tag. Missing members take the
// defaults of "model/option_defaults.hpp" (the Gemini model ones follow the refinement
// chain); only `target_language` of the translate options is required. Texts are taken as
// they are: no model id, language, mode or format name is checked here. All records are
// plain values, so a copy is deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/io.hpp"
#include "model/burn_in_options.hpp"
#include "model/option_defaults.hpp"

namespace vexorant::model {

// Plain speech transcription.
struct TranscribeOptions {
  std::string model;     // provider:model
  std::string language;  // empty: none is sent
  std::optional<std::string> prompt;
  std::vector<std::string> output_formats;
  bool operator==(const TranscribeOptions&) const = default;
};

struct RefineOptions {
  std::string model;
  std::uint64_t concurrency = 0;  // refinement requests at once
  bool operator==(const RefineOptions&) const = default;
};

// The main pipeline. A default-constructed record has empty texts and lists, absent
// optional texts and all flags off; the reader's member defaults are another thing.
struct TranscribeWithRefineOptions {
  std::string transcribe_model;
  std::string refine_model;
  std::string primary_language;  // "auto": detect
  std::string glossary_mode;     // "off" turns the glossary pre-analysis off
  bool enable_speakers = false;
  std::string refinement_mode;  // the pipeline tells apart "none", "text" and "audio"
  std::vector<std::string> output_formats;
  std::optional<std::string> ui_language;
  bool enable_transcript = false;  // stored as sent; the follow-ups are subtasks of their own
  bool enable_translate = false;
  std::optional<std::string> translate_target_language;
  bool operator==(const TranscribeWithRefineOptions&) const = default;
};

struct TranslateOptions {
  std::string model;
  std::string target_language;
  std::vector<std::string> output_formats;
  bool operator==(const TranslateOptions&) const = default;
};

struct TranscriptOptions {
  std::string model;
  std::vector<std::string> output_formats;
  std::vector<std::string> speaker_names;
  std::optional<std::string> language;
  bool operator==(const TranscriptOptions&) const = default;
};

// Tag values in this order: transcribe, refine, transcribe_with_refine, translate,
// transcript, burn_in (translate before transcript, unlike SubTaskType).
using SubTaskOptions = std::variant<TranscribeOptions, RefineOptions, TranscribeWithRefineOptions, TranslateOptions,
                                    TranscriptOptions, BurnInOptions>;

// What a plain transcription runs with when its options are of another variant: the
// pipeline's Groq model, ["srt"], no language and no prompt.
TranscribeOptions default_transcribe_options();
// The pipeline's options when a subtask carries none of its variant.
TranscribeWithRefineOptions default_transcribe_with_refine_options();

constexpr auto json_descriptor(std::type_identity<TranscribeOptions>) {
  using O = TranscribeOptions;
  return json::record<O>("struct TranscribeOptions",
                         json::field("model", &O::model).or_default(default_transcribe_model),
                         json::field("language", &O::language).or_default(),
                         // No default in the array form: a short array fails here.
                         json::field("prompt", &O::prompt).omit_when_absent(),
                         json::field("output_formats", &O::output_formats).or_default(default_srt_formats));
}

constexpr auto json_descriptor(std::type_identity<RefineOptions>) {
  using O = RefineOptions;
  return json::record<O>("struct RefineOptions", json::field("model", &O::model).or_default(default_gemini_model),
                         json::field("concurrency", &O::concurrency).or_default(std::uint64_t{2}));
}

constexpr auto json_descriptor(std::type_identity<TranscribeWithRefineOptions>) {
  using O = TranscribeWithRefineOptions;
  return json::record<O>(
      "struct TranscribeWithRefineOptions",
      json::field("transcribe_model", &O::transcribe_model).or_default(default_pipeline_transcribe_model),
      json::field("refine_model", &O::refine_model).or_default(default_refine_model),
      json::field("primary_language", &O::primary_language).or_default(default_primary_language),
      json::field("glossary_mode", &O::glossary_mode).or_default(default_glossary_mode),
      json::field("enable_speakers", &O::enable_speakers).or_default(),
      json::field("refinement_mode", &O::refinement_mode).or_default(default_refinement_mode),
      json::field("output_formats", &O::output_formats).or_default(default_srt_formats),
      json::field("ui_language", &O::ui_language).array_default(true),
      json::field("enable_transcript", &O::enable_transcript).or_default(),
      json::field("enable_translate", &O::enable_translate).or_default(),
      json::field("translate_target_language", &O::translate_target_language).array_default(true));
}

constexpr auto json_descriptor(std::type_identity<TranslateOptions>) {
  using O = TranslateOptions;
  return json::record<O>("struct TranslateOptions", json::field("model", &O::model).or_default(default_gemini_model),
                         json::field("target_language", &O::target_language),
                         json::field("output_formats", &O::output_formats).or_default(default_srt_formats));
}

constexpr auto json_descriptor(std::type_identity<TranscriptOptions>) {
  using O = TranscriptOptions;
  return json::record<O>("struct TranscriptOptions", json::field("model", &O::model).or_default(default_gemini_model),
                         json::field("output_formats", &O::output_formats).or_default(default_markdown_formats),
                         json::field("speaker_names", &O::speaker_names).or_default(),
                         json::field("language", &O::language).array_default(true));
}

constexpr auto json_descriptor(std::type_identity<SubTaskOptions>) {
  return json::tagged<SubTaskOptions>("internally tagged enum SubTaskOptions", "type", "transcribe", "refine",
                                      "transcribe_with_refine", "translate", "transcript", "burn_in");
}

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in subtask_options.cpp.
extern template struct RecordCodec<model::TranscribeOptions>;
extern template struct RecordCodec<model::RefineOptions>;
extern template struct RecordCodec<model::TranscribeWithRefineOptions>;
extern template struct RecordCodec<model::TranslateOptions>;
extern template struct RecordCodec<model::TranscriptOptions>;
extern template struct TaggedCodec<model::SubTaskOptions>;

}  // namespace vexorant::json
