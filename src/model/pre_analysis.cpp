// The reader of stored pre-analysis and the copy of its summary.
#include "model/pre_analysis.hpp"

namespace vexorant::json {

template struct RecordCodec<model::ContentSummary>;
template struct RecordCodec<model::PreAnalysisOutput>;
template struct RecordCodec<model::TWROutput>;

}  // namespace vexorant::json

namespace vexorant::model {

std::expected<TWROutput, std::string> deserialize_twr_output(std::string_view text) {
  return json::read_text<TWROutput>(text);
}

// The record holds only values (texts and a list of texts), so a copy shares nothing.
std::optional<ContentSummary> copy_content_summary(const std::optional<ContentSummary>& summary) { return summary; }

}  // namespace vexorant::model
