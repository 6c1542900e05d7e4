// The arms of the dispatch. Each reads its own inputs and options, reports what the page
// shows, and hands the subtask's work to the worker of its type.
#include "commands/ai_subtitles/scheduler/subtask_dispatch.hpp"

#include <atomic>

#include "commands/ai_subtitles/pipeline/transcribe_with_refine.hpp"
#include "commands/ai_subtitles/store/input_subtitle.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/ai_subtitles/translation/translate_subtask.hpp"
#include "commands/subtitle_burn/burn_paths.hpp"
#include "commands/subtitle_burn/burn_subtask.hpp"
#include "commands/transcription_core/transcribe_run.hpp"
#include "commands/video_transcript/transcript_subtask.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Ends early on both paths. The input is resolved first, so a subtask with an unusable input
// reports that error rather than the deprecation text.
DispatchOutcome refine_arm(const shell::AppHandle& app, const model::SubTask& subtask) {
  if (auto input = resolve_input_subtitle_path(app, subtask); !input) return EarlyFailure{input.error()};
  return EarlyFailure{"Refine subtask is deprecated. Please use TranscribeWithRefine workflow."};
}

// Everything checked before `run_transcription` ends as an `EarlyFailure`, which `execute_subtask`
// records without testing it for a cancel. From that call on, an error is plain text and does go
// through that test.
DispatchOutcome transcribe_arm(const shell::AppHandle& app, const model::SubTask& subtask,
                               subtask_run::SubtaskRunContext& context) {
  // Null both when the subtask has no input and when its input is of another kind; either ends the
  // arm.
  const auto* media = subtask.input ? std::get_if<model::MediaInput>(&*subtask.input) : nullptr;
  if (!media) {
    logger::error(log_target, "[AI Subtitles] No input path for transcribe subtask");
    return EarlyFailure{"Missing input file path"};
  }
  const std::string media_path = media->path;
  auto folder = get_group_output_folder(app, subtask, media_path);
  if (!folder) return EarlyFailure{folder.error()};
  if (auto usable = ensure_output_folder(*folder); !usable) return EarlyFailure{usable.error()};

  // Unlike the input, absent options or options of another kind are no error: the defaults take
  // their place.
  const auto* own = subtask.options ? std::get_if<model::TranscribeOptions>(&*subtask.options) : nullptr;
  const model::TranscribeOptions options = own ? *own : model::default_transcribe_options();
  // An empty language is passed on as no value, not as an empty text.
  transcription_core::TranscribeRunOptions request{
      .model = options.model,
      .output_formats = options.output_formats,
      .language = options.language.empty() ? std::nullopt : std::optional(options.language),
      .prompt = options.prompt,
      .output_dir = *folder,
  };
  // Cancellation reaches the run through its context.
  const std::atomic<bool> not_cancelled{false};
  auto files = transcription_core::run_transcription(request, not_cancelled, media_path,
                                                     transcription_core::TranscriptionConfig{}, context);
  if (!files) return std::move(files.error());
  // Only the subtitle path goes on. `completed_output` derives the second file from it by
  // replacing the extension: "talk.srt" gives "talk.verbose.json".
  return std::move(files->srt_path);
}

// An arm whose body tells an early failure from a failure of its work.
DispatchOutcome from_arm_result(subtask_run::ArmResult result) {
  if (result) return std::move(*result);
  if (result.error().early) return EarlyFailure{result.error().message};
  return std::move(result.error().message);
}

// The paths are resolved here only as a check and then dropped, since `run_burn_in_subtask` is
// given the subtask itself. The check makes an unresolvable path an early failure; an error from
// the burn itself is plain text.
DispatchOutcome burn_in_arm(const shell::AppHandle& app, const model::SubTask& subtask,
                            subtask_run::SubtaskRunContext& context) {
  if (auto inputs = subtitle_burn::resolve_burn_input_paths(app, subtask); !inputs) {
    return EarlyFailure{inputs.error()};
  }
  auto burned = subtitle_burn::run_burn_in_subtask(subtask, app, context);
  if (!burned) return std::move(burned.error());
  return std::filesystem::path(burned->output_video_path);
}

// The pipeline reads its own input and options; only its main subtitle file goes on, the
// stored record being made again from that path.
DispatchOutcome transcribe_with_refine_arm(const shell::AppHandle& app, const model::SubTask& subtask,
                                           subtask_run::SubtaskRunContext& context) {
  auto output = run_transcribe_with_refine(app, subtask, context);
  // Passed on as plain text whatever the cause, so even an error the pipeline finds in its own
  // input is not an early failure.
  if (!output) return std::move(output.error());
  // The output can hold other kinds than a transcription; those fall through to the error text
  // below, and the run does not count as completed.
  if (const auto* transcription = std::get_if<model::TranscriptionOutput>(&*output)) {
    return std::filesystem::path(transcription->srt_path);
  }
  return std::string("Transcribe-and-refine run gave no subtitle file");
}

}  // namespace

// Lets `complete_subtask` record the files a burn-in used. The video comes first and the subtitle
// second; both are plain strings, so a swapped order would still compile and store the wrong
// paths.
std::expected<std::pair<std::string, std::string>, std::string> burn_input_paths(const shell::AppHandle& app,
                                                                                 const model::SubTask& subtask) {
  auto inputs = subtitle_burn::resolve_burn_input_paths(app, subtask);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  return std::pair{std::move(inputs->video_path), std::move(inputs->subtitle_path)};
}

// Runs the arm on the calling thread and returns once it has ended. The context must outlive the
// call: `execute_subtask` reads the written outputs and the cancel state from it afterwards, and
// only then lets it go.
DispatchOutcome dispatch_subtask(const shell::AppHandle& app, const model::SubTask& subtask,
                                 subtask_run::SubtaskRunContext& context) {
  switch (subtask.task_type) {
    case model::SubTaskType::transcribe:
      return transcribe_arm(app, subtask, context);
    case model::SubTaskType::refine:
      return refine_arm(app, subtask);
    case model::SubTaskType::burn_in:
      return burn_in_arm(app, subtask, context);
    case model::SubTaskType::translate:
      return from_arm_result(run_translate_subtask(app, subtask, context));
    case model::SubTaskType::transcript:
      return from_arm_result(video_transcript::run_transcript_subtask(app, subtask, context));
    case model::SubTaskType::transcribe_with_refine:
      // Leaves the switch for the return below it, so the function ends with a value for any type
      // that has no case of its own.
      break;
  }
  return transcribe_with_refine_arm(app, subtask, context);
}

}  // namespace vexorant::commands::ai_subtitles
