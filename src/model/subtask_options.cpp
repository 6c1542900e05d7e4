// The whole-record defaults of the transcription options, and the codecs of the option
// records compiled once.
#include "model/subtask_options.hpp"

namespace vexorant::model {

TranscribeOptions default_transcribe_options() {
  return TranscribeOptions{
      .model = default_pipeline_transcribe_model(),
      .language = {},
      .prompt = std::nullopt,
      .output_formats = default_srt_formats(),
  };
}

TranscribeWithRefineOptions default_transcribe_with_refine_options() { return TranscribeWithRefineOptions{}; }

}  // namespace vexorant::model

namespace vexorant::json {

template struct RecordCodec<model::TranscribeOptions>;
template struct RecordCodec<model::RefineOptions>;
template struct RecordCodec<model::TranscribeWithRefineOptions>;
template struct RecordCodec<model::TranslateOptions>;
template struct RecordCodec<model::TranscriptOptions>;
template struct TaggedCodec<model::SubTaskOptions>;

}  // namespace vexorant::json
