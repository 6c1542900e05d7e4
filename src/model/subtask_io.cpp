// The codecs of subtask input and output, compiled once.
#include "model/subtask_io.hpp"

namespace vexorant::json {

template struct TaggedCodec<model::InputSource>;
template struct TaggedCodec<model::SubTaskInput>;
template struct TaggedCodec<model::SubTaskOutput>;

}  // namespace vexorant::json
