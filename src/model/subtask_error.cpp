// The codecs of the subtask error records, compiled once.
#include "model/subtask_error.hpp"

namespace vexorant::json {

template struct RecordCodec<model::FailedChunkInfo>;
template struct RecordCodec<model::SubTaskError>;

}  // namespace vexorant::json
