// The reply data of the small system, media, burn-in and updater commands, written inside
// the reply envelope: version, tool state, media probe, font catalogue entries, the cues
// of a subtitle file, updater proxy settings and connectivity, and a task's status. The
// API-key replies are in "model/api_key_records.hpp".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/io.hpp"
#include "model/burn_in_options.hpp"

namespace vexorant::model {

struct AppVersionInfo {
  std::string version;
  std::optional<std::string> build_stamp;  // never set: written as null
  std::string display_version;
  bool operator==(const AppVersionInfo&) const = default;
};

// One media tool: `version` only when it ran, `path` when it was found, `error` when it
// was not found or did not run.
struct ToolStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::optional<std::string> error;
  bool operator==(const ToolStatus&) const = default;
};

struct EnvironmentStatus {
  ToolStatus ffmpeg;
  ToolStatus ffprobe;
  bool operator==(const EnvironmentStatus&) const = default;
};

struct ProbeMediaResponse {
  std::optional<double> duration;          // seconds; null also when not finite
  std::optional<std::uint64_t> file_size;  // bytes
  bool operator==(const ProbeMediaResponse&) const = default;
};

// One entry of the burn-in font catalogue.
struct SubtitleBurnFont {
  std::string id;
  std::string family;
  std::string display_name;
  BurnInFontSource source = BurnInFontSource::system;
  std::string path;
  std::uint32_t font_index = 0;  // the face within the font file
  std::optional<std::string> postscript_name;
  std::optional<std::string> style_name;
  std::vector<std::string> search_names;
  bool operator==(const SubtitleBurnFont&) const = default;
};

// One cue that burn-in draws. `text` is what the viewer reads (no markup, no override
// blocks), as the preview shows it. `script_text` is the one-line ASS dialogue text that
// carries the cue's formatting as override tags; it stays inside the back end (no JSON
// key) and is absent when the escaped `text` says the same.
struct SubtitleBurnCue {
  double start = 0.0;
  double end = 0.0;
  std::string text;
  std::optional<std::string> script_text;
  bool operator==(const SubtitleBurnCue&) const = default;
};

// The cues of a subtitle file for the burn-in preview; ASS and SSA input also brings its
// whole text, styles included.
struct LoadSubtitleBurnCuesResponse {
  std::vector<SubtitleBurnCue> cues;
  std::string format;  // "srt", "vtt", "ass" or "ssa"
  bool styled = false;
  std::optional<std::string> ass_content;
  bool operator==(const LoadSubtitleBurnCuesResponse&) const = default;
};

struct UpdaterNetworkConfig {
  bool proxy_set = false;
  std::string source;  // "env:" and the variable's name, or "none"
  bool operator==(const UpdaterNetworkConfig&) const = default;
};

struct UpdaterConnectivityProbe {
  bool ok = false;
  std::string url;
  std::uint64_t timeout_ms = 0;
  bool proxy_set = false;
  std::string proxy_source;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_type;
  std::optional<std::string> error;
  std::vector<std::string> error_chain;  // the error's text, then its causes'
  bool operator==(const UpdaterConnectivityProbe&) const = default;
};

enum class TaskState : std::uint8_t { pending, running, completed, failed };

struct TaskStatusInfo {
  std::string task_id;
  std::string task_type;
  TaskState status = TaskState::pending;
  double progress = 0.0;
  std::optional<std::string> message;
  std::string created_at;
  std::string updated_at;
  bool operator==(const TaskStatusInfo&) const = default;
};

constexpr auto json_descriptor(std::type_identity<AppVersionInfo>) {
  using T = AppVersionInfo;
  return json::record<T>("struct AppVersionInfo", json::field("version", &T::version),
                         json::field("build_stamp", &T::build_stamp),
                         json::field("display_version", &T::display_version));
}

constexpr auto json_descriptor(std::type_identity<ToolStatus>) {
  using T = ToolStatus;
  return json::record<T>("struct ToolStatus", json::field("installed", &T::installed),
                         json::field("version", &T::version), json::field("path", &T::path),
                         json::field("error", &T::error));
}

constexpr auto json_descriptor(std::type_identity<EnvironmentStatus>) {
  using T = EnvironmentStatus;
  return json::record<T>("struct EnvironmentStatus", json::field("ffmpeg", &T::ffmpeg),
                         json::field("ffprobe", &T::ffprobe));
}

constexpr auto json_descriptor(std::type_identity<ProbeMediaResponse>) {
  using T = ProbeMediaResponse;
  return json::record<T>("struct ProbeMediaResponse", json::field("duration", &T::duration),
                         json::field("file_size", &T::file_size));
}

constexpr auto json_descriptor(std::type_identity<SubtitleBurnFont>) {
  using T = SubtitleBurnFont;
  return json::record<T>(
      "struct SubtitleBurnFont", json::field("id", &T::id), json::field("family", &T::family),
      json::field("display_name", &T::display_name), json::field("source", &T::source), json::field("path", &T::path),
      json::field("font_index", &T::font_index), json::field("postscript_name", &T::postscript_name).omit_when_absent(),
      json::field("style_name", &T::style_name).omit_when_absent(), json::field("search_names", &T::search_names));
}

constexpr auto json_descriptor(std::type_identity<SubtitleBurnCue>) {
  using T = SubtitleBurnCue;
  return json::record<T>("struct SubtitleBurnCue", json::field("start", &T::start), json::field("end", &T::end),
                         json::field("text", &T::text));
}

constexpr auto json_descriptor(std::type_identity<LoadSubtitleBurnCuesResponse>) {
  using T = LoadSubtitleBurnCuesResponse;
  return json::record<T>("struct LoadSubtitleBurnCuesResponse", json::field("cues", &T::cues),
                         json::field("format", &T::format), json::field("styled", &T::styled),
                         json::field("ass_content", &T::ass_content).omit_when_absent());
}

// A preview can hold a hundred thousand cues: each writes its text and some 50 bytes of
// keys and times ({"start":1234.567,"end":1236.789,"text":""},).
inline std::size_t json_size_hint(const LoadSubtitleBurnCuesResponse& response) {
  std::size_t size = response.ass_content ? response.ass_content->size() : 0;
  for (const SubtitleBurnCue& cue : response.cues) size += cue.text.size() + 64;
  return size;
}

constexpr auto json_descriptor(std::type_identity<UpdaterNetworkConfig>) {
  using T = UpdaterNetworkConfig;
  return json::record<T>("struct UpdaterNetworkConfig", json::field("proxySet", &T::proxy_set),
                         json::field("source", &T::source));
}

constexpr auto json_descriptor(std::type_identity<UpdaterConnectivityProbe>) {
  using T = UpdaterConnectivityProbe;
  return json::record<T>("struct UpdaterConnectivityProbe", json::field("ok", &T::ok), json::field("url", &T::url),
                         json::field("timeout_ms", &T::timeout_ms), json::field("proxy_set", &T::proxy_set),
                         json::field("proxy_source", &T::proxy_source), json::field("status", &T::status),
                         json::field("content_length", &T::content_length),
                         json::field("content_type", &T::content_type), json::field("error", &T::error),
                         json::field("error_chain", &T::error_chain));
}

constexpr auto json_descriptor(std::type_identity<TaskState>) {
  return json::unit_enum<TaskState>("pending", "running", "completed", "failed");
}

constexpr auto json_descriptor(std::type_identity<TaskStatusInfo>) {
  using T = TaskStatusInfo;
  return json::record<T>("struct TaskStatusInfo", json::field("task_id", &T::task_id),
                         json::field("task_type", &T::task_type), json::field("status", &T::status),
                         json::field("progress", &T::progress), json::field("message", &T::message),
                         json::field("created_at", &T::created_at), json::field("updated_at", &T::updated_at));
}

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in command_replies.cpp.
extern template struct RecordCodec<model::AppVersionInfo>;
extern template struct RecordCodec<model::ToolStatus>;
extern template struct RecordCodec<model::EnvironmentStatus>;
extern template struct RecordCodec<model::ProbeMediaResponse>;
extern template struct RecordCodec<model::SubtitleBurnFont>;
extern template struct RecordCodec<model::SubtitleBurnCue>;
extern template struct RecordCodec<model::LoadSubtitleBurnCuesResponse>;
extern template struct RecordCodec<model::UpdaterNetworkConfig>;
extern template struct RecordCodec<model::UpdaterConnectivityProbe>;
extern template struct RecordCodec<model::TaskStatusInfo>;

}  // namespace vexorant::json
