// The codecs of the command request records and the backward rule of subtask dependencies.
#include "model/command_requests.hpp"

namespace vexorant::json {

template struct RecordCodec<model::CreateSubTaskRequest>;
template struct RecordCodec<model::CreateTaskGroupRequest>;
template struct RecordCodec<model::RefineSubtitlesRequest>;
template struct RecordCodec<model::GenerateTranscriptRequest>;
template struct RecordCodec<model::LoadSubtitleBurnCuesRequest>;
template struct RecordCodec<model::FrontendLogEvent>;
template struct RecordCodec<model::UpdateRequestOptions>;

}  // namespace vexorant::json

namespace vexorant::model {

std::optional<std::size_t> backward_dependency(const CreateSubTaskRequest& entry, std::size_t position) {
  if (entry.depends_on_index && *entry.depends_on_index < position) return entry.depends_on_index;
  return std::nullopt;
}

}  // namespace vexorant::model
