// Task groups and their subtasks: `TaskGroup`, `SubTask`, the pair `TaskGroupWithSubtasks`,
// the page-supplied `TaskGroupMetadata`, and the four enums of type, status and source.
// Groups and subtasks are built from database rows and only ever written; the metadata and
// the enums are also read. Times are Unix seconds. An enum's database column holds its bare
// name, `json::enum_name(value)`; reading columns back is in "model/task_columns.hpp".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/io.hpp"
#include "model/subtask_error.hpp"
#include "model/subtask_io.hpp"
#include "model/subtask_options.hpp"

namespace vexorant::model {

enum class SubTaskType { transcribe, refine, transcribe_with_refine, transcript, translate, burn_in };
enum class SubTaskStatus { pending, processing, completed, failed, skipped, cancelled };
enum class TaskGroupStatus { queued, processing, completed, partial, failed, cancelled };
enum class SourceType { media, subtitle, subtitle_burn };

constexpr auto json_descriptor(std::type_identity<SubTaskType>) {
  return json::unit_enum<SubTaskType>("transcribe", "refine", "transcribe_with_refine", "transcript", "translate",
                                      "burn_in");
}
constexpr auto json_descriptor(std::type_identity<SubTaskStatus>) {
  return json::unit_enum<SubTaskStatus>("pending", "processing", "completed", "failed", "skipped", "cancelled");
}
constexpr auto json_descriptor(std::type_identity<TaskGroupStatus>) {
  return json::unit_enum<TaskGroupStatus>("queued", "processing", "completed", "partial", "failed", "cancelled");
}
constexpr auto json_descriptor(std::type_identity<SourceType>) {
  return json::unit_enum<SourceType>("media", "subtitle", "subtitle_burn");
}

// Details the page supplies with a new group. Every member is optional and left out when
// absent, so an empty record is written "{}".
struct TaskGroupMetadata {
  std::optional<double> duration;         // seconds of source media
  std::optional<std::int64_t> file_size;  // bytes
  std::optional<std::int32_t> subtitle_count;
  std::optional<std::string> language;
  std::optional<std::string> output_dir;
  bool operator==(const TaskGroupMetadata&) const = default;
};

struct TaskGroup {
  std::string id;  // random UUID version 4
  std::string source_file;
  SourceType source_type = SourceType::media;
  TaskGroupStatus status = TaskGroupStatus::queued;
  std::optional<TaskGroupMetadata> metadata;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;  // absent while the group has not ended
  bool operator==(const TaskGroup&) const = default;
};

// Every member is written; absent optional ones as null.
struct SubTask {
  std::string id;  // random UUID version 4
  std::string group_id;
  SubTaskType task_type = SubTaskType::transcribe;
  SubTaskStatus status = SubTaskStatus::pending;
  std::optional<std::string> depends_on;  // the subtask that must complete first
  std::optional<SubTaskInput> input;
  std::optional<SubTaskOutput> output;  // absent until it completes
  std::optional<SubTaskOptions> options;
  std::optional<SubTaskError> error;
  std::optional<std::string> phase;  // current phase id while running
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
  bool operator==(const SubTask&) const = default;
};

struct TaskGroupWithSubtasks {
  TaskGroup group;
  std::vector<SubTask> subtasks;  // in the order the task store lists them
  bool operator==(const TaskGroupWithSubtasks&) const = default;
};

constexpr auto json_descriptor(std::type_identity<TaskGroupMetadata>) {
  using M = TaskGroupMetadata;
  return json::record<M>("struct TaskGroupMetadata", json::field("duration", &M::duration).omit_when_absent(),
                         json::field("file_size", &M::file_size).omit_when_absent(),
                         json::field("subtitle_count", &M::subtitle_count).omit_when_absent(),
                         json::field("language", &M::language).omit_when_absent(),
                         json::field("output_dir", &M::output_dir).omit_when_absent());
}

constexpr auto json_descriptor(std::type_identity<TaskGroup>) {
  using G = TaskGroup;
  return json::record<G>("struct TaskGroup", json::field("id", &G::id), json::field("source_file", &G::source_file),
                         json::field("source_type", &G::source_type), json::field("status", &G::status),
                         json::field("metadata", &G::metadata), json::field("created_at", &G::created_at),
                         json::field("updated_at", &G::updated_at), json::field("completed_at", &G::completed_at));
}

constexpr auto json_descriptor(std::type_identity<SubTask>) {
  using S = SubTask;
  return json::record<S>("struct SubTask", json::field("id", &S::id), json::field("group_id", &S::group_id),
                         json::field("task_type", &S::task_type), json::field("status", &S::status),
                         json::field("depends_on", &S::depends_on), json::field("input", &S::input),
                         json::field("output", &S::output), json::field("options", &S::options),
                         json::field("error", &S::error), json::field("phase", &S::phase),
                         json::field("created_at", &S::created_at), json::field("started_at", &S::started_at),
                         json::field("completed_at", &S::completed_at));
}

constexpr auto json_descriptor(std::type_identity<TaskGroupWithSubtasks>) {
  using T = TaskGroupWithSubtasks;
  return json::record<T>("struct TaskGroupWithSubtasks", json::field("group", &T::group),
                         json::field("subtasks", &T::subtasks));
}

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in task_group.cpp.
extern template struct RecordCodec<model::TaskGroupMetadata>;
extern template struct RecordCodec<model::TaskGroup>;
extern template struct RecordCodec<model::SubTask>;
extern template struct RecordCodec<model::TaskGroupWithSubtasks>;

}  // namespace vexorant::json
