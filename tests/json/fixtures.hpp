// Sample records for the codec tests, the fuzz target and the benchmark: one of each
// shape that the program's records take (all-optional, defaults, tagged with a nested
// tagged record, unit enums, aliases, indices, free values, nested single members).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/io.hpp"

namespace vexorant::json::test {

// Every member optional and left out when absent.
struct Facts {
  std::optional<double> duration;
  std::optional<std::int64_t> file_size;
  std::optional<std::int32_t> count;
  std::optional<std::string> language;
  std::optional<std::string> folder;
  bool operator==(const Facts&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Facts>) {
  return record<Facts>(
      "struct Facts", field("duration", &Facts::duration).omit_when_absent(),
      field("file_size", &Facts::file_size).omit_when_absent(), field("count", &Facts::count).omit_when_absent(),
      field("language", &Facts::language).omit_when_absent(), field("folder", &Facts::folder).omit_when_absent());
}

enum class Stage { pending, running, done };
constexpr auto json_descriptor(std::type_identity<Stage>) { return unit_enum<Stage>("pending", "running", "done"); }

// Every member written; absent optional members as null.
struct Job {
  std::string id;
  Stage stage = Stage::pending;
  std::optional<Facts> facts;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
  bool operator==(const Job&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Job>) {
  return record<Job>("struct Job", field("id", &Job::id), field("stage", &Job::stage), field("facts", &Job::facts),
                     field("created_at", &Job::created_at), field("completed_at", &Job::completed_at));
}

inline std::string default_model() { return "whisper-1"; }
inline std::vector<std::string> default_formats() { return {"srt"}; }

// Defaults for missing members; the optional `prompt` has none in the array form.
struct Transcribe {
  std::string model;
  std::string language;
  std::optional<std::string> prompt;
  std::vector<std::string> formats;
  bool operator==(const Transcribe&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Transcribe>) {
  return record<Transcribe>("struct Transcribe", field("model", &Transcribe::model).or_default(default_model),
                            field("language", &Transcribe::language).or_default(),
                            field("prompt", &Transcribe::prompt).omit_when_absent(),
                            field("formats", &Transcribe::formats).or_default(default_formats));
}

// A required member between defaulted ones.
struct Translate {
  std::string model;
  std::string target;
  std::vector<std::string> formats;
  bool operator==(const Translate&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Translate>) {
  return record<Translate>("struct Translate", field("model", &Translate::model).or_default(default_model),
                           field("target", &Translate::target),
                           field("formats", &Translate::formats).or_default(default_formats));
}

// Every member may be missing, also from the array form: an enum default, a narrow
// integer left out when absent, a default given as a constant.
struct Render {
  Stage quality = Stage::pending;
  std::optional<std::uint8_t> crf;
  std::string preset;
  bool operator==(const Render&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Render>) {
  return record<Render>("struct Render", field("quality", &Render::quality).or_default(Stage::running),
                        field("crf", &Render::crf).omit_when_absent().array_default(true),
                        field("preset", &Render::preset).or_default("veryfast"));
}

// Tagged records whose variants carry whole option records.
using Options = std::variant<Transcribe, Translate, Render>;
constexpr auto json_descriptor(std::type_identity<Options>) {
  return tagged<Options>("internally tagged enum Options", "type", "transcribe", "translate", "render");
}

// A tagged record (tag `from`) nested in a variant of another tagged record.
struct FromTask {
  std::string task_id;
  bool operator==(const FromTask&) const = default;
};
struct FromUser {
  bool operator==(const FromUser&) const = default;
};
constexpr auto json_descriptor(std::type_identity<FromTask>) {
  return record<FromTask>("struct variant Origin::FromTask", field("task_id", &FromTask::task_id));
}
constexpr auto json_descriptor(std::type_identity<FromUser>) {
  return record<FromUser>("struct variant Origin::FromUser");
}
using Origin = std::variant<FromTask, FromUser>;
constexpr auto json_descriptor(std::type_identity<Origin>) {
  return tagged<Origin>("internally tagged enum Origin", "from", "previous_task", "user");
}

struct MediaInput {
  std::string path;
  bool operator==(const MediaInput&) const = default;
};
struct SubtitleInput {
  std::optional<std::string> verbose_path;
  std::string srt_path;
  Origin source;
  bool operator==(const SubtitleInput&) const = default;
};
constexpr auto json_descriptor(std::type_identity<MediaInput>) {
  return record<MediaInput>("struct variant Input::Media", field("path", &MediaInput::path));
}
constexpr auto json_descriptor(std::type_identity<SubtitleInput>) {
  return record<SubtitleInput>("struct variant Input::Subtitle",
                               field("verbose_path", &SubtitleInput::verbose_path).omit_when_absent(),
                               field("srt_path", &SubtitleInput::srt_path), field("source", &SubtitleInput::source));
}
using Input = std::variant<MediaInput, SubtitleInput>;
constexpr auto json_descriptor(std::type_identity<Input>) {
  return tagged<Input>("internally tagged enum Input", "type", "media", "subtitle");
}

// Omitted when empty and an optional list left out when absent.
struct Chunk {
  std::uint64_t index = 0;
  std::string range;
  double start = 0;
  double end = 0;
  std::string error;
  bool operator==(const Chunk&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Chunk>) {
  return record<Chunk>("struct Chunk", field("index", &Chunk::index), field("range", &Chunk::range),
                       field("start", &Chunk::start), field("end", &Chunk::end), field("error", &Chunk::error));
}
struct Failure {
  std::string code;
  std::string message;
  std::optional<std::string> user_message;
  std::vector<std::string> actions;
  bool recoverable = false;
  std::optional<std::vector<Chunk>> chunks;
  bool operator==(const Failure&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Failure>) {
  return record<Failure>("struct Failure", field("code", &Failure::code), field("message", &Failure::message),
                         field("user_message", &Failure::user_message).omit_when_absent().array_default(true),
                         field("actions", &Failure::actions).or_default().omit_when_empty(),
                         field("recoverable", &Failure::recoverable).or_default(),
                         field("chunks", &Failure::chunks).omit_when_absent().array_default(true));
}

// The record of timed text.
struct Cue {
  double start = 0;
  double end = 0;
  std::string text;
  bool operator==(const Cue&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Cue>) {
  return record<Cue>("struct Cue", field("start", &Cue::start), field("end", &Cue::end), field("text", &Cue::text));
}

// A member read under two names.
struct Word {
  double start = 0;
  double end = 0;
  std::string word;
  bool operator==(const Word&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Word>) {
  return record<Word>("struct Word", field("start", &Word::start), field("end", &Word::end),
                      field("word", &Word::word).also_named("text"));
}

// Machine-sized indices, and an optional member that a short array may leave off.
struct Analysis {
  std::vector<std::size_t> chunks;
  std::size_t first = 0;
  std::optional<Facts> summary;
  bool operator==(const Analysis&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Analysis>) {
  return record<Analysis>("struct Analysis", field<List<Usize>>("chunks", &Analysis::chunks),
                          field<Usize>("first", &Analysis::first),
                          field("summary", &Analysis::summary).array_default(true));
}

// A prompt entry written in the indented form.
struct Entry {
  std::string id;
  std::string term;
  bool keep = false;
  std::optional<std::string> notes;
  bool operator==(const Entry&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Entry>) {
  return record<Entry>("struct Entry", field("id", &Entry::id), field("term", &Entry::term),
                       field("keep", &Entry::keep), field("notes", &Entry::notes).omit_when_absent());
}

// A free JSON value member.
struct Event {
  std::string target;
  std::optional<std::string> level;
  std::optional<nlohmann::json> fields;
  bool operator==(const Event&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Event>) {
  return record<Event>("struct Event", field("target", &Event::target), field("level", &Event::level),
                       field("fields", &Event::fields));
}

// Nested records of one member each.
struct Inner {
  Stage stage = Stage::pending;
  bool operator==(const Inner&) const = default;
};
struct Outer {
  Inner inner;
  bool operator==(const Outer&) const = default;
};
constexpr auto json_descriptor(std::type_identity<Inner>) {
  return record<Inner>("struct Inner", field("stage", &Inner::stage));
}
constexpr auto json_descriptor(std::type_identity<Outer>) {
  return record<Outer>("struct Outer", field("inner", &Outer::inner));
}

}  // namespace vexorant::json::test
