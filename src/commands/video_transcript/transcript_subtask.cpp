// The transcript subtask from its input file to its output files.
#include "commands/video_transcript/transcript_subtask.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "commands/ai_subtitles/store/input_subtitle.hpp"
#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/subtask_run/output_names.hpp"
#include "commands/subtask_run/text_files.hpp"
#include "commands/subtitles/subtitle_readers.hpp"
#include "commands/video_transcript/log_target.hpp"
#include "commands/video_transcript/transcript_generation.hpp"
#include "commands/video_transcript/transcript_request.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::video_transcript {
namespace {

// Runs one transcript subtask from subtitle file to saved output, reporting progress on the way.
// run_transcript_subtask resolves and parses the input, reads the language and formats from the
// subtask's options, generates the text, and only then settles the folder and file names. Failures
// before generation are returned as early failures, later ones as work failures. The Markdown file
// is the result proper; the text file is an extra whose loss does not fail the subtask.
struct TranscriptSettings {
  std::string language;
  std::vector<std::string> output_formats;
};

// Falls back to the source language and Markdown when the subtask has no options or options of
// another kind. Transcript options without a language also get "auto", but their format list is
// taken as it is, even if empty.
TranscriptSettings transcript_settings(const model::SubTask& subtask) {
  if (subtask.options) {
    if (const auto* options = std::get_if<model::TranscriptOptions>(&*subtask.options)) {
      logger::info(log_target, "[Transcript] Starting transcript generation");
      return {options->language.value_or(default_transcript_request().language), options->output_formats};
    }
  }
  return {default_transcript_request().language, {"markdown"}};
}

}  // namespace

subtask_run::ArmResult run_transcript_subtask(const shell::AppHandle& app, const model::SubTask& subtask,
                                              subtask_run::SubtaskReporter& context,
                                              const ai_subtitles::ModelCallEnv& given_env) {
  // Everything below uses this env, which is made with the run's cancel token, and not the given
  // one.
  const ai_subtitles::ModelCallEnv env = ai_subtitles::with_run_stop(given_env, context.cancel_token());
  auto manager = ai_subtitles::task_manager_for(app, env);
  // A manager that could not be had is not fatal yet: the input is then resolved through the app,
  // and the manager's error is returned only when the output folder is needed.
  auto input = manager ? ai_subtitles::resolve_input_subtitle_path(*manager, subtask)
                       : ai_subtitles::resolve_input_subtitle_path(app, subtask);
  if (!input) return subtask_run::early_failure(std::move(input.error()));
  const std::filesystem::path input_path = input->srt_path;

  context.emit_subtask_progress("generating", "Generating transcript...", 0.3F, "phases.generating");
  auto text = subtask_run::read_text_file(input_path);
  if (!text) return subtask_run::early_failure("Failed to read subtitle file: " + text.error());
  const std::vector<model::SubtitleSegment> cues = subtitles::parse_subtitle_file(*text, input->srt_path);
  // Also reached when the file has content but the parser finds no cue in it.
  if (cues.empty()) return subtask_run::early_failure("Subtitle file is empty");

  const TranscriptSettings settings = transcript_settings(subtask);
  context.emit_subtask_progress("generating", "LLM generating transcript...", 0.5F, "phases.generating");
  auto transcript = generate_transcript_text(cues, settings.language, env);
  // The cancellation text is passed on without the prefix added below, so that a comparison with
  // it still matches further up.
  if (!transcript && transcript.error() == utils::cancelled_error) return subtask_run::work_failure(transcript.error());
  if (!transcript) return subtask_run::work_failure("Transcript generation failed: " + transcript.error());
  // A cancel that came with the last answer: nothing is saved.
  if (context.is_cancel_requested()) return subtask_run::work_failure(std::string(utils::cancelled_error));

  context.emit_subtask_progress("saving", "Saving transcript...", 0.9F, "phases.saving");
  const std::string stem = subtask_run::output_stem(input_path);
  // From here on the manager is dereferenced, for the folder and for the time used in the file
  // name.
  if (!manager) return subtask_run::work_failure(std::move(manager.error().message));
  auto folder = ai_subtitles::get_group_output_folder(*manager, subtask, input_path);
  if (!folder) return subtask_run::work_failure(std::move(folder.error()));
  if (auto ready = ai_subtitles::ensure_output_folder(*folder); !ready) {
    return subtask_run::work_failure(std::move(ready.error()));
  }

  // The name is chosen after generation, close to the write, so the check for a free name is not
  // made minutes before the file exists.
  const std::filesystem::path markdown_path =
      subtask_run::unique_output_path(*folder, stem, ".transcript.md", manager->now());
  if (auto written = subtask_run::write_text_file(markdown_path, *transcript); !written) {
    return subtask_run::work_failure("Failed to save transcript: " + written.error());
  }
  // Noted only after a successful write, so a failed one leaves no output on record.
  context.note_output(markdown_path);
  const auto& formats = settings.output_formats;
  // Only "txt" is looked for. The Markdown file is written whatever the list says, including when
  // it is empty.
  if (std::find(formats.begin(), formats.end(), "txt") != formats.end()) {
    std::filesystem::path txt_path = markdown_path;
    // Only the last extension changes: "talk.transcript.md" becomes "talk.transcript.txt", so both
    // files share the stem chosen above.
    txt_path.replace_extension("txt");
    if (auto written = subtask_run::write_text_file(txt_path, *transcript); !written) {
      logger::warn(log_target, "Failed to save transcript TXT: {}", written.error());
    } else {
      context.note_output(txt_path);
    }
  }
  // The answer is the Markdown path even when a text copy was written; the copy is known only
  // through the noted outputs.
  return markdown_path;
}

}  // namespace vexorant::commands::video_transcript
