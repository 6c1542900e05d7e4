// The records that commands take as arguments: the task group to create with its subtasks,
// the retired refinement request, the transcript request, the burn-in cue request, a log
// line from the page and the settings of an update check or download. They are only read,
// from the parsed argument value; a read that fails ends the call before its body runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/io.hpp"
#include "model/subtask_io.hpp"
#include "model/subtask_options.hpp"
#include "model/task_group.hpp"

namespace vexorant::model {

// One subtask of a group to create.
struct CreateSubTaskRequest {
  SubTaskType task_type = SubTaskType::transcribe;
  // Position in the same list of the subtask this one waits for; it only counts when it
  // names an earlier entry (see `backward_dependency`).
  std::optional<std::size_t> depends_on_index;
  std::optional<SubTaskInput> input;
  std::optional<SubTaskOptions> options;
  bool operator==(const CreateSubTaskRequest&) const = default;
};

// A transcription, translation or burn-in job as the page submits it.
struct CreateTaskGroupRequest {
  std::string source_file;
  SourceType source_type = SourceType::media;
  std::optional<TaskGroupMetadata> metadata;
  std::optional<std::string> output_dir;       // taken as given; absent means beside the source
  std::vector<CreateSubTaskRequest> subtasks;  // created in this order
  bool operator==(const CreateTaskGroupRequest&) const = default;
};

// The argument of the retired refinement command, still read before it refuses.
struct RefineSubtitlesRequest {
  std::string input_path;
  std::optional<std::string> input_type;
  std::optional<std::string> language;
  std::optional<std::string> model;
  bool operator==(const RefineSubtitlesRequest&) const = default;
};

struct GenerateTranscriptRequest {
  std::string verbose_json_path;
  std::string video_title;                 // empty when not given
  std::vector<std::string> speaker_names;  // empty when not given
  bool operator==(const GenerateTranscriptRequest&) const = default;
};

struct LoadSubtitleBurnCuesRequest {
  std::string subtitle_path;
  bool operator==(const LoadSubtitleBurnCuesRequest&) const = default;
};

// One log line sent by the page.
struct FrontendLogEvent {
  std::string target;
  std::string event;
  std::optional<std::string> level;
  std::optional<nlohmann::json> fields;  // any JSON value but null, taken as it is
  bool operator==(const FrontendLogEvent&) const = default;
};

struct UpdateRequestOptions {
  std::optional<std::uint64_t> timeout_ms;  // milliseconds; absent keeps the updater's own
  bool operator==(const UpdateRequestOptions&) const = default;
};

constexpr auto json_descriptor(std::type_identity<CreateSubTaskRequest>) {
  using T = CreateSubTaskRequest;
  return json::record<T>("struct CreateSubTaskRequest", json::field("task_type", &T::task_type),
                         json::field<json::Optional<json::Usize>>("depends_on_index", &T::depends_on_index),
                         json::field("input", &T::input), json::field("options", &T::options));
}

constexpr auto json_descriptor(std::type_identity<CreateTaskGroupRequest>) {
  using T = CreateTaskGroupRequest;
  return json::record<T>("struct CreateTaskGroupRequest", json::field("source_file", &T::source_file),
                         json::field("source_type", &T::source_type), json::field("metadata", &T::metadata),
                         json::field("output_dir", &T::output_dir), json::field("subtasks", &T::subtasks));
}

constexpr auto json_descriptor(std::type_identity<RefineSubtitlesRequest>) {
  using T = RefineSubtitlesRequest;
  return json::record<T>("struct RefineSubtitlesRequest", json::field("input_path", &T::input_path),
                         json::field("input_type", &T::input_type), json::field("language", &T::language),
                         json::field("model", &T::model));
}

constexpr auto json_descriptor(std::type_identity<GenerateTranscriptRequest>) {
  using T = GenerateTranscriptRequest;
  return json::record<T>("struct GenerateTranscriptRequest", json::field("verbose_json_path", &T::verbose_json_path),
                         json::field("video_title", &T::video_title).or_default(),
                         json::field("speaker_names", &T::speaker_names).or_default());
}

constexpr auto json_descriptor(std::type_identity<LoadSubtitleBurnCuesRequest>) {
  return json::record<LoadSubtitleBurnCuesRequest>(
      "struct LoadSubtitleBurnCuesRequest", json::field("subtitle_path", &LoadSubtitleBurnCuesRequest::subtitle_path));
}

constexpr auto json_descriptor(std::type_identity<FrontendLogEvent>) {
  using T = FrontendLogEvent;
  return json::record<T>("struct FrontendLogEvent", json::field("target", &T::target), json::field("event", &T::event),
                         json::field("level", &T::level), json::field("fields", &T::fields));
}

constexpr auto json_descriptor(std::type_identity<UpdateRequestOptions>) {
  return json::record<UpdateRequestOptions>("struct UpdateRequestOptions",
                                            json::field("timeoutMs", &UpdateRequestOptions::timeout_ms));
}

// The position of the subtask that the entry at `position` of a request's list waits for:
// its `depends_on_index` when that names an earlier entry, else none. Subtasks are created
// in list order, so only an earlier entry exists when this one is created.
std::optional<std::size_t> backward_dependency(const CreateSubTaskRequest& entry, std::size_t position);

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in command_requests.cpp.
extern template struct RecordCodec<model::CreateSubTaskRequest>;
extern template struct RecordCodec<model::CreateTaskGroupRequest>;
extern template struct RecordCodec<model::RefineSubtitlesRequest>;
extern template struct RecordCodec<model::GenerateTranscriptRequest>;
extern template struct RecordCodec<model::LoadSubtitleBurnCuesRequest>;
extern template struct RecordCodec<model::FrontendLogEvent>;
extern template struct RecordCodec<model::UpdateRequestOptions>;

}  // namespace vexorant::json
