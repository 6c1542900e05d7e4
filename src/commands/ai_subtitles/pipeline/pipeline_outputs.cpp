// Output names, the four writes in their order, and the removal of uploaded chunk files.
#include "commands/ai_subtitles/pipeline/pipeline_outputs.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/language_utils/chinese_script.hpp"
#include "commands/subtask_run/output_names.hpp"
#include "commands/subtask_run/text_files.hpp"
#include "commands/subtitles/cue_building.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "commands/transcription_core/transcription_writers.hpp"
#include "json/utf8.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Saves what a run produced and later deletes its local chunk files. One base name is settled
// first and the names of the companion files are derived from it, so a run's files stay together.
// The recognised cues and the detailed JSON are written before any refined text, so a failure in
// the refined part leaves the recognition result on disk. Each successful write is noted with the
// reporter, and the first error ends the saving.
bool wants_vtt(const std::vector<std::string>& formats) {
  return std::ranges::find(formats, std::string("vtt")) != formats.end();
}

// Every file written is noted with the run, which removes it again should the run's end
// find the subtask cancelled.
std::expected<void, std::string> write_or(subtask_run::SubtaskReporter& context, const std::filesystem::path& path,
                                          const std::string& content, std::string_view failure) {
  auto written = subtask_run::write_text_file(path, content);
  if (!written) return std::unexpected(std::string(failure) + written.error());
  // Noted only after the write succeeded, so a path whose write failed is not registered as an
  // output of the run.
  context.note_output(path);
  return {};
}

std::string file_stem_or(const std::filesystem::path& path, const std::string& fallback) {
  // Only the last extension goes: "talk.en.mp4" gives "talk.en". A name such as ".mp4" counts as
  // all stem and is kept whole.
  const std::string stem = path.stem().native();
  return stem.empty() || !json::utf8::is_valid(stem) ? fallback : stem;
}

// The detailed result: the origin cues and every word, members in name order.
std::string detailed_result(const std::vector<model::SubtitleSegment>& cues,
                            const std::vector<model::WhisperWord>& words) {
  const nlohmann::json value = {{"segments", model::subtitle_segment_to_value(cues)},
                                {"words", model::whisper_word_to_value(words)}};
  // The replace handler substitutes invalid UTF-8 in the recognised text; the default handler
  // would throw and lose the whole result.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string media_output_stem(const std::filesystem::path& media_path) {
  const std::filesystem::path name = media_path.filename();
  // The stem of "." or ".." is the name itself, which would otherwise end up in the output names.
  // A path ending in a slash has an empty file name.
  if (name.empty() || name == "." || name == "..") return "output";
  return file_stem_or(name, "output");
}

std::expected<model::TranscriptionOutput, std::string> save_pipeline_outputs(const PipelineOutputInputs& inputs,
                                                                             const shell::AppHandle& app,
                                                                             const model::SubTask& subtask,
                                                                             subtask_run::SubtaskReporter& context,
                                                                             const PipelineServices& services) {
  context.emit_subtask_progress("saving", "Saving subtitle files...", 0.9F, std::string("phases.saving"));

  auto folder = get_group_output_folder(app, subtask, inputs.media_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto ready = ensure_output_folder(*folder); !ready) return std::unexpected(std::move(ready.error()));

  const std::string stem = media_output_stem(inputs.media_path);
  const std::int64_t now = runtime::unix_now(*services.clock);
  // A refinement that ran but returned no cues is treated like none at all, so no empty refined
  // SRT is written.
  const bool refined = inputs.refinement_ran && !inputs.refined.empty();

  // Only this name is made unique; the others follow from its stem. If "talk" is free, a refined
  // run writes talk.srt, talk.origin.srt and talk.verbose.json. An unrefined run writes
  // talk.origin.srt, which is both primary and origin, and talk.origin.verbose.json.
  const std::filesystem::path primary = refined
                                            ? subtask_run::unique_output_path(*folder, stem, ".srt", now)
                                            : subtask_run::unique_output_path(*folder, stem + ".origin", ".srt", now);
  const std::string primary_stem = file_stem_or(primary, stem);
  const std::filesystem::path origin = refined ? *folder / (primary_stem + ".origin.srt") : primary;
  const std::filesystem::path detailed = *folder / (primary_stem + ".verbose.json");

  // The cues are built and converted before the first write, so an error in either step leaves no
  // file behind. The same cues then feed both the origin SRT and the JSON, while the JSON's words
  // are passed on as recognised.
  auto cues = subtitles::build_subtitle_cues(inputs.segments, inputs.words);
  if (!cues) return std::unexpected(std::move(cues.error()));
  auto origin_cues = language_utils::normalize_chinese_script(std::move(*cues), inputs.ui_language);
  if (!origin_cues) return std::unexpected(std::move(origin_cues.error()));
  if (auto done =
          write_or(context, origin, subtitles::segments_to_srt(*origin_cues), "Failed to save original subtitles: ");
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done =
          write_or(context, detailed, detailed_result(*origin_cues, inputs.words), "Failed to save detailed result: ");
      !done) {
    return std::unexpected(std::move(done.error()));
  }

  std::optional<std::filesystem::path> vtt;
  if (refined) {
    // Each chunk refines its own share of the timeline, but a model may still time a cue
    // into its neighbour's: the cues written are ordered and never overlap.
    std::vector<model::SubtitleSegment> ordered = inputs.refined;
    subtitles::order_cues(ordered);
    auto final_segments = language_utils::normalize_chinese_script(std::move(ordered), inputs.ui_language);
    if (!final_segments) return std::unexpected(std::move(final_segments.error()));
    if (auto done = write_or(context, primary, subtitles::segments_to_srt(*final_segments),
                             "Failed to save refined subtitles: ");
        !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (wants_vtt(inputs.output_formats)) {
      // Only the final extension is replaced, so the VTT file shares the stem of the primary SRT.
      vtt = std::filesystem::path(primary).replace_extension("vtt");
      if (auto done =
              write_or(context, *vtt, subtitles::segments_to_vtt(*final_segments), "Failed to save VTT subtitles: ");
          !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  } else if (wants_vtt(inputs.output_formats)) {
    vtt = std::filesystem::path(primary).replace_extension("vtt");
    // Without refinement the VTT is made from the presegmented cues, not from the origin cues, so
    // its cue division can differ from the SRT beside it.
    if (auto done = write_or(context, *vtt, transcription_core::transcription_segments_to_vtt(inputs.presegmented),
                             "Failed to save VTT subtitles: ");
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }

  // The SRT path is the refined file when there is one, else the origin file. After a refined run
  // the separate origin SRT has no field in this record.
  return model::TranscriptionOutput{
      .verbose_json_path = subtask_run::path_text(detailed),
      .srt_path = subtask_run::path_text(primary),
      .vtt_path = vtt ? std::optional<std::string>(subtask_run::path_text(*vtt)) : std::nullopt,
      .txt_path = std::nullopt,
  };
}

void remove_temp_files(const std::vector<UploadedFile>& files) {
  for (const UploadedFile& file : files) {
    // The link itself is examined, not its target, so a dangling link still counts as present and
    // is removed.
    std::error_code error;
    (void)std::filesystem::symlink_status(file.path, error);
    if (error) continue;
    try {
      // Waiting on each future before the next iteration keeps the deletions one at a time.
      runtime::spawn_blocking([path = file.path] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }).get();
    } catch (const std::exception&) {
      // The blocking pool refused the work (as at shutdown); the file stays.
    }
  }
}

}  // namespace vexorant::commands::ai_subtitles
