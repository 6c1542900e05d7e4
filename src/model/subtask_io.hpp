// What a subtask works on (`SubTaskInput`, with the `InputSource` of a subtitle input) and
// the files a completed subtask produced (`SubTaskOutput`). All three are written as one
// flat object, tag member first; absent optional members are left out, never null. The
// array forms need every member position, optional ones included.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "json/io.hpp"

namespace vexorant::model {

// Where the subtitle file of a subtitle input comes from (tag member `from`). Nested in
// a subtitle input, the tag may also be given as its variant number (0 or 1).
struct FromPreviousTask {
  std::string task_id;  // not compared with existing subtasks; may be empty
  bool operator==(const FromPreviousTask&) const = default;
};
// Chosen by the user.
struct UserProvided {
  bool operator==(const UserProvided&) const = default;
};
using InputSource = std::variant<FromPreviousTask, UserProvided>;

// A media file to transcribe.
struct MediaInput {
  std::string path;
  bool operator==(const MediaInput&) const = default;
};
// A subtitle file to work on.
struct SubtitleInput {
  std::optional<std::string> verbose_json_path;  // the word-timed JSON beside the subtitle
  std::string srt_path;
  InputSource source;  // required; there is no default source
  bool operator==(const SubtitleInput&) const = default;
};
// A video and the subtitle to burn into it.
struct SubtitleBurnInput {
  std::string video_path;
  std::string subtitle_path;  // blank: the output of the subtask named by depends_on
  bool operator==(const SubtitleBurnInput&) const = default;
};
// Tag member `type`; its values are the SourceType texts.
using SubTaskInput = std::variant<MediaInput, SubtitleInput, SubtitleBurnInput>;

struct TranscriptionOutput {
  std::string verbose_json_path;
  std::string srt_path;
  std::optional<std::string> vtt_path;
  std::optional<std::string> txt_path;
  bool operator==(const TranscriptionOutput&) const = default;
};
struct RefinementOutput {
  std::string refined_srt_path;
  bool operator==(const RefinementOutput&) const = default;
};
struct TranslationOutput {
  std::string translated_srt_path;
  std::string target_language;
  bool operator==(const TranslationOutput&) const = default;
};
struct TranscriptOutput {
  std::string markdown_path;
  std::optional<std::string> docx_path;
  std::optional<std::string> txt_path;
  bool operator==(const TranscriptOutput&) const = default;
};
struct SubtitleBurnOutput {
  std::string output_video_path;  // the rendered video
  std::string video_path;
  std::string subtitle_path;
  std::optional<double> duration;  // seconds; a non-finite one is written null
  bool operator==(const SubtitleBurnOutput&) const = default;
};
// Tag member `type`.
using SubTaskOutput =
    std::variant<TranscriptionOutput, RefinementOutput, TranslationOutput, TranscriptOutput, SubtitleBurnOutput>;

constexpr auto json_descriptor(std::type_identity<FromPreviousTask>) {
  return json::record<FromPreviousTask>("struct variant InputSource::FromPreviousTask",
                                        json::field("task_id", &FromPreviousTask::task_id));
}
constexpr auto json_descriptor(std::type_identity<UserProvided>) {
  return json::record<UserProvided>("struct variant InputSource::UserProvided");
}
constexpr auto json_descriptor(std::type_identity<InputSource>) {
  return json::tagged<InputSource>("internally tagged enum InputSource", "from", "previous_task", "user");
}

constexpr auto json_descriptor(std::type_identity<MediaInput>) {
  return json::record<MediaInput>("struct variant SubTaskInput::Media", json::field("path", &MediaInput::path));
}
constexpr auto json_descriptor(std::type_identity<SubtitleInput>) {
  using S = SubtitleInput;
  return json::record<S>("struct variant SubTaskInput::Subtitle",
                         json::field("verbose_json_path", &S::verbose_json_path).omit_when_absent(),
                         json::field("srt_path", &S::srt_path), json::field("source", &S::source));
}
constexpr auto json_descriptor(std::type_identity<SubtitleBurnInput>) {
  using S = SubtitleBurnInput;
  return json::record<S>("struct variant SubTaskInput::SubtitleBurn", json::field("video_path", &S::video_path),
                         json::field("subtitle_path", &S::subtitle_path));
}
constexpr auto json_descriptor(std::type_identity<SubTaskInput>) {
  return json::tagged<SubTaskInput>("internally tagged enum SubTaskInput", "type", "media", "subtitle",
                                    "subtitle_burn");
}

constexpr auto json_descriptor(std::type_identity<TranscriptionOutput>) {
  using T = TranscriptionOutput;
  return json::record<T>("struct variant SubTaskOutput::Transcription",
                         json::field("verbose_json_path", &T::verbose_json_path), json::field("srt_path", &T::srt_path),
                         json::field("vtt_path", &T::vtt_path).omit_when_absent(),
                         json::field("txt_path", &T::txt_path).omit_when_absent());
}
constexpr auto json_descriptor(std::type_identity<RefinementOutput>) {
  return json::record<RefinementOutput>("struct variant SubTaskOutput::Refinement",
                                        json::field("refined_srt_path", &RefinementOutput::refined_srt_path));
}
constexpr auto json_descriptor(std::type_identity<TranslationOutput>) {
  using T = TranslationOutput;
  return json::record<T>("struct variant SubTaskOutput::Translation",
                         json::field("translated_srt_path", &T::translated_srt_path),
                         json::field("target_language", &T::target_language));
}
constexpr auto json_descriptor(std::type_identity<TranscriptOutput>) {
  using T = TranscriptOutput;
  return json::record<T>("struct variant SubTaskOutput::Transcript", json::field("markdown_path", &T::markdown_path),
                         json::field("docx_path", &T::docx_path).omit_when_absent(),
                         json::field("txt_path", &T::txt_path).omit_when_absent());
}
constexpr auto json_descriptor(std::type_identity<SubtitleBurnOutput>) {
  using S = SubtitleBurnOutput;
  return json::record<S>("struct variant SubTaskOutput::SubtitleBurn",
                         json::field("output_video_path", &S::output_video_path),
                         json::field("video_path", &S::video_path), json::field("subtitle_path", &S::subtitle_path),
                         json::field("duration", &S::duration).omit_when_absent());
}
constexpr auto json_descriptor(std::type_identity<SubTaskOutput>) {
  return json::tagged<SubTaskOutput>("internally tagged enum SubTaskOutput", "type", "transcription", "refinement",
                                     "translation", "transcript", "subtitle_burn");
}

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in subtask_io.cpp.
extern template struct TaggedCodec<model::InputSource>;
extern template struct TaggedCodec<model::SubTaskInput>;
extern template struct TaggedCodec<model::SubTaskOutput>;

}  // namespace vexorant::json
