// The burn-in run, step by step.
#include "commands/subtitle_burn/burn_run.hpp"

#include <filesystem>
#include <utility>

#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/subtitle_burn/blocking_files.hpp"
#include "commands/subtitle_burn/burn_overlay.hpp"
#include "commands/subtitle_burn/burn_paths.hpp"
#include "commands/subtitle_burn/burn_render.hpp"
#include "commands/subtitle_burn/ffmpeg_facts.hpp"
#include "commands/subtitle_burn/font_catalogue.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "commands/subtitle_burn/staged_output.hpp"
#include "commands/subtitle_burn/subtitle_filter.hpp"
#include "commands/subtitle_burn/video_probe.hpp"
#include "logger/log.hpp"
#include "runtime/owned_work.hpp"
#include "runtime/runtime.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

void report(subtask_run::SubtaskReporter& reporter, const char* phase, const char* message, float progress,
            const char* label) {
  reporter.emit_subtask_progress(phase, message, progress, std::string(label));
}

std::expected<void, std::string> verify_output(const std::string& output_path, const VideoMetadata& input,
                                               std::stop_token stop) {
  if (!is_existing_file(output_path)) return fail("Subtitle burn-in failed: output video was not created");
  auto output = probe_video_metadata(output_path, std::move(stop));
  if (!output) return std::unexpected(std::move(output.error()));
  return check_burned_output(input, *output);
}

// The finished render under its final name, which is chosen again should a file have
// appeared under it during the render (another program burning the same video, say).
std::expected<std::string, std::string> place_burned_video(StagedOutput& staged, std::string output_path,
                                                           const std::string& video_path,
                                                           const model::BurnInOptions& options) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (staged.move_to(output_path)) {
      case StagedOutput::Move::moved:
        return output_path;
      case StagedOutput::Move::name_taken:
        output_path = pick_burn_output_path(video_path, options.container, options.output_dir);
        break;
      case StagedOutput::Move::failed:
        return fail("Subtitle burn-in failed: output video was not created");
    }
  }
  return fail("Subtitle burn-in failed: output video was not created");
}

}  // namespace

std::expected<void, std::string> check_burned_output(const VideoMetadata& input, const VideoMetadata& output) {
  if (!output.has_video) return fail("Subtitle burn-in failed: output has no video stream");
  if (input.has_audio && !output.has_audio) return fail("Subtitle burn-in failed: output has no audio stream");
  if (input.duration && output.duration && 0.9 * *input.duration > *output.duration) {
    return fail("Subtitle burn-in failed: output duration is too short");
  }
  return {};
}

std::expected<model::SubtitleBurnOutput, std::string> run_subtitle_burn(model::BurnInOptions options,
                                                                        std::string video_path,
                                                                        std::string subtitle_path,
                                                                        subtask_run::SubtaskReporter& reporter) {
  return run_subtitle_burn(std::move(options), std::move(video_path), std::move(subtitle_path), reporter,
                           utils::get_ffmpeg_path);
}

std::expected<model::SubtitleBurnOutput, std::string> run_subtitle_burn(model::BurnInOptions options,
                                                                        std::string video_path,
                                                                        std::string subtitle_path,
                                                                        subtask_run::SubtaskReporter& reporter,
                                                                        const FfmpegLocator& locate_ffmpeg) {
  if (!is_existing_file(video_path)) return fail("Subtitle burn-in failed: video file is unavailable");
  if (!is_existing_file(subtitle_path)) return fail("Subtitle burn-in failed: subtitle file is unavailable");
  report(reporter, "preparing_video", "Preparing video...", 0.02f, "phases.preparingVideo");

  const auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  // The filter probe, the input's probe, the first render's encoder listing and the font
  // catalogue answer apart from each other, and the first three are each a whole ffmpeg or
  // ffprobe start: a fresh process asks them all at once and takes their answers in the
  // steps' order, so no step decides on anything sooner or later than before.
  // Each of them is killed by a cancel, and the run then ends cancelled, whatever the step.
  const std::stop_token stop = reporter.cancel_token();
  const auto failed = [&reporter](std::string error) {
    return std::unexpected(reporter.is_cancel_requested() ? std::string(utils::burn_cancelled_error)
                                                          : std::move(error));
  };
  // A return before their answers are taken waits for them: no probe outlives the run.
  runtime::OwnedWork input_probe{
      runtime::spawn_blocking([video_path, stop] { return probe_video_metadata(video_path, stop); })};
  runtime::OwnedWork encoders_listed{
      runtime::spawn_blocking([ffmpeg = *ffmpeg, stop] { return ffmpeg_encoders_listing(ffmpeg, stop); })};
  runtime::OwnedWork fonts_listed{runtime::spawn_blocking([] { (void)list_system_fonts(); })};
  auto filter = probe_subtitle_filter(*ffmpeg, stop);
  if (!filter) return failed(std::move(filter.error()));
  report(reporter, "probing", "Probing video metadata...", 0.05f, "phases.probing");

  auto probed = input_probe.take();
  if (!probed) return failed(std::move(probed.error()));
  auto& input = *probed;
  if (!input) return failed(std::move(input.error()));
  if (!input->has_video) return fail("Subtitle burn-in failed: input has no video stream");

  std::string output_path = pick_burn_output_path(video_path, options.container, options.output_dir);
  if (const std::filesystem::path parent = std::filesystem::path(output_path).parent_path(); !parent.empty()) {
    if (!ai_subtitles::ensure_output_folder(parent)) {
      return fail("Subtitle burn-in failed: output folder is unavailable");
    }
  }

  // The overlay reads the catalogue the process keeps.
  if (auto listed = fonts_listed.take(); !listed) return failed(std::move(listed.error()));
  auto overlay = prepare_burn_overlay(subtitle_path, options, input->width, input->height);
  if (!overlay) return std::unexpected(std::move(overlay.error()));
  auto encoders = encoders_listed.take();
  if (!encoders) return failed(std::move(encoders.error()));

  // ffmpeg itself creates the hidden file: a folder that takes no new file fails the
  // render with ffmpeg's own report, and a render that wrote nothing left no file.
  StagedOutput staged = StagedOutput::beside(output_path);
  const std::string render_path = staged.path().string();
  const bool copy_audio = options.audio_mode == model::BurnInAudioMode::copy;
  auto rendered = render_burned_video(*ffmpeg, *encoders, video_path, render_path, reporter, *overlay,
                                      *input, options, *filter, copy_audio);
  if (!rendered) {
    // A failed audio copy (an audio codec the container cannot hold) gets one AAC render,
    // which asks for its encoders as every render does.
    const bool retry_with_aac = rendered.error() != utils::burn_cancelled_error && copy_audio && input->has_audio;
    if (!retry_with_aac) return std::unexpected(std::move(rendered.error()));
    logger::warn(log_target, "[Sub:Burn] Audio copy burn failed, retrying AAC audio: {}", rendered.error());
    rendered = render_burned_video(*ffmpeg, ffmpeg_encoders_listing(*ffmpeg, stop), video_path, render_path, reporter,
                                   *overlay, *input, options, *filter, false);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
  }
  // Checked before it takes its name: ffmpeg can end with success although its writes
  // failed (a full disk), and a video that fails the checks is removed with the staging.
  report(reporter, "verifying", "Verifying output video...", 0.95f, "phases.verifying");
  if (auto verified = verify_output(render_path, *input, stop); !verified) return failed(std::move(verified.error()));
  auto placed = place_burned_video(staged, output_path, video_path, options);
  if (!placed) return std::unexpected(std::move(placed.error()));
  output_path = std::move(*placed);
  reporter.note_output(output_path);
  report(reporter, "saving", "Subtitle burn-in completed.", 1.0f, "phases.saving");
  return model::SubtitleBurnOutput{output_path, std::move(video_path), std::move(subtitle_path), input->duration};
}

}  // namespace vexorant::commands::subtitle_burn
