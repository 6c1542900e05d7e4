// The codecs of task groups and subtasks, compiled once.
#include "model/task_group.hpp"

namespace vexorant::json {

template struct RecordCodec<model::TaskGroupMetadata>;
template struct RecordCodec<model::TaskGroup>;
template struct RecordCodec<model::SubTask>;
template struct RecordCodec<model::TaskGroupWithSubtasks>;

}  // namespace vexorant::json
