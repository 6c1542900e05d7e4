// The audio pre-analysis of one media file (language, glossary, speakers, content summary)
// and the wrapper under which a transcribe-with-refine subtask's stored output is read back
// for it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/io.hpp"
#include "model/glossary.hpp"

namespace vexorant::model {

struct ContentSummary {
  std::optional<std::string> genre;
  std::optional<std::string> topic;
  std::optional<std::string> style;
  std::vector<std::string> key_themes;  // may be empty, but must be given
  bool operator==(const ContentSummary&) const = default;
};

struct PreAnalysisOutput {
  std::vector<GlossaryItem> glossary;
  std::vector<SpeakerProfile> speakers;
  std::string primary_language;                     // "auto" when the analysis named none
  std::vector<std::size_t> analyzed_chunk_indices;  // the audio chunks the analysis heard
  std::optional<ContentSummary> content_summary;
  bool operator==(const PreAnalysisOutput&) const = default;
};

// What a transcript subtask looks for in the output of the subtask it depends on. Any other
// stored output (a plain subtask result) reads with the member absent.
struct TWROutput {
  std::optional<PreAnalysisOutput> pre_analysis_output;
  bool operator==(const TWROutput&) const = default;
};

constexpr auto json_descriptor(std::type_identity<ContentSummary>) {
  return json::record<ContentSummary>("struct ContentSummary", json::field("genre", &ContentSummary::genre),
                                      json::field("topic", &ContentSummary::topic),
                                      json::field("style", &ContentSummary::style),
                                      json::field("key_themes", &ContentSummary::key_themes));
}

// The summary is the one member that a short array may leave off.
constexpr auto json_descriptor(std::type_identity<PreAnalysisOutput>) {
  return json::record<PreAnalysisOutput>(
      "struct PreAnalysisOutput", json::field("glossary", &PreAnalysisOutput::glossary),
      json::field("speakers", &PreAnalysisOutput::speakers),
      json::field("primary_language", &PreAnalysisOutput::primary_language),
      json::field<json::List<json::Usize>>("analyzed_chunk_indices", &PreAnalysisOutput::analyzed_chunk_indices),
      json::field("content_summary", &PreAnalysisOutput::content_summary).array_default(true));
}

constexpr auto json_descriptor(std::type_identity<TWROutput>) {
  return json::record<TWROutput>("struct TWROutput",
                                 json::field("pre_analysis_output", &TWROutput::pre_analysis_output));
}

// Reads the stored output column of a subtask; errors end with the line and column.
std::expected<TWROutput, std::string> deserialize_twr_output(std::string_view text);

// A deep copy, for each piece of refinement work the summary is handed to.
std::optional<ContentSummary> copy_content_summary(const std::optional<ContentSummary>& summary);

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in pre_analysis.cpp.
extern template struct RecordCodec<model::ContentSummary>;
extern template struct RecordCodec<model::PreAnalysisOutput>;
extern template struct RecordCodec<model::TWROutput>;

}  // namespace vexorant::json
