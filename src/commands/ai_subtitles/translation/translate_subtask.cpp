// The translate subtask from its input file to its output files.
#include "commands/ai_subtitles/translation/translate_subtask.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/ai_subtitles/store/input_subtitle.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/ai_subtitles/translation/chunked_translation.hpp"
#include "commands/subtask_run/output_names.hpp"
#include "commands/subtask_run/text_files.hpp"
#include "commands/subtitles/subtitle_readers.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

struct TranslateSettings {
  std::string target_language;
  std::vector<std::string> output_formats;
};

TranslateSettings translate_settings(const model::SubTask& subtask) {
  if (subtask.options) {
    if (const auto* options = std::get_if<model::TranslateOptions>(&*subtask.options)) {
      logger::info(log_target, "[Sub:Translate] Starting subtitle translation");
      return {options->target_language, options->output_formats};
    }
  }
  logger::warn(log_target, "[Sub:Translate] No translate options found, using defaults");
  return {"en", {"srt"}};
}

// The language becomes part of the output file's name; a separator in it would put the
// file somewhere else than the output folder.
bool is_safe_name_part(std::string_view text) {
  return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A run whose batches did not all succeed is no full translation: the subtask fails, and
// its error names the cues (numbered from 1, as in the file) that kept their source text
// in the file that was saved all the same, so that the batches paid for are not lost.
std::string untranslated_message(const std::vector<model::BatchResult>& untranslated, std::size_t cue_count,
                                 const std::string& saved_name) {
  const std::size_t batches = (cue_count + model::translation_batch_size - 1) / model::translation_batch_size;
  std::vector<std::string> ranges;
  for (const model::BatchResult& batch : untranslated) {
    ranges.push_back(fmt::format("{}-{}", batch.start_line + 1, batch.end_line));
  }
  return fmt::format(
      "Subtitle translation failed: {} of {} batches could not be translated (cues {}); {} was saved with their "
      "source text. First error: {}",
      untranslated.size(), batches, fmt::join(ranges, ", "), saved_name,
      untranslated.front().error.value_or("Unknown"));
}

}  // namespace

subtask_run::ArmResult run_translate_subtask(const shell::AppHandle& app, const model::SubTask& subtask,
                                             subtask_run::SubtaskReporter& context, const ModelCallEnv& given_env) {
  const ModelCallEnv env = with_run_stop(given_env, context.cancel_token());
  auto manager = task_manager_for(app, env);
  auto input = manager ? resolve_input_subtitle_path(*manager, subtask) : resolve_input_subtitle_path(app, subtask);
  if (!input) return subtask_run::early_failure(std::move(input.error()));
  const std::filesystem::path input_path = input->srt_path;

  context.emit_subtask_progress("translating", "Translating subtitles...", 0.3F, "phases.translating");
  auto text = subtask_run::read_text_file(input_path);
  if (!text) return subtask_run::early_failure("Failed to read subtitle file: " + text.error());
  const std::vector<model::SubtitleSegment> cues = subtitles::parse_subtitle_text(*text, input->srt_path);
  if (cues.empty()) return subtask_run::early_failure("Subtitle file is empty");

  const TranslateSettings settings = translate_settings(subtask);
  if (!is_safe_name_part(settings.target_language)) {
    return subtask_run::early_failure("Invalid target language: " + settings.target_language);
  }
  context.emit_subtask_progress("translating", "LLM translating subtitles...", 0.5F, "phases.translating");
  if (!manager) return subtask_run::early_failure("Failed to initialize manager: " + manager.error().message);

  // The whole output name is checked before the first request: a name the file system
  // refuses would otherwise fail the save after every batch was paid for.
  const std::string stem = subtask_run::output_stem(input_path);
  const std::string tail = "." + settings.target_language + ".srt";
  auto folder = get_group_output_folder(*manager, subtask, input_path);
  if (!folder) return subtask_run::work_failure(std::move(folder.error()));
  if (auto fits = subtask_run::check_output_name_length(*folder, stem, tail, manager->now()); !fits) {
    return subtask_run::early_failure(std::move(fits.error()));
  }

  auto translated = run_chunked_translation(*manager, context, subtask.id, cues, settings.target_language, env);
  if (!translated && translated.error() == utils::cancelled_error) return subtask_run::work_failure(translated.error());
  if (!translated) return subtask_run::work_failure("Subtitle translation failed: " + translated.error());
  // A cancel that came with the last batch: nothing is saved.
  if (context.is_cancel_requested()) return subtask_run::work_failure(std::string(utils::cancelled_error));

  context.emit_subtask_progress("saving", "Saving translation results...", 0.9F, "phases.saving");
  const std::string srt = subtitles::segments_to_srt(translated->cues);
  if (auto ready = ensure_output_folder(*folder); !ready) return subtask_run::work_failure(std::move(ready.error()));

  const std::filesystem::path srt_path = subtask_run::unique_output_path(*folder, stem, tail, manager->now());
  if (auto written = subtask_run::write_text_file(srt_path, srt); !written) {
    return subtask_run::work_failure("Failed to save translated subtitles: " + written.error());
  }
  context.note_output(srt_path);
  const auto& formats = settings.output_formats;
  if (std::find(formats.begin(), formats.end(), "vtt") != formats.end()) {
    std::filesystem::path vtt_path = srt_path;
    vtt_path.replace_extension("vtt");
    if (auto written = subtask_run::write_text_file(vtt_path, subtitles::segments_to_vtt(translated->cues)); !written) {
      logger::warn(log_target, "Failed to save translated VTT: {}", written.error());
    } else {
      context.note_output(vtt_path);
    }
  }
  if (!translated->untranslated.empty()) {
    return subtask_run::work_failure(
        untranslated_message(translated->untranslated, translated->cues.size(), srt_path.filename().string()));
  }
  return srt_path;
}

}  // namespace vexorant::commands::ai_subtitles
