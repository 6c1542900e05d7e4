// Cost of a burn-in subtask against the bare ffmpeg command it runs: a 10 s 1280x720 clip
// with audio and a small SRT, made here in a private temporary folder. The subtask runs as
// the scheduler runs it, all runs in one process; what the process learns once is learned
// in an untimed first run, reported as the counter first_run_s. The reference is the
// software attempt's own ffmpeg command with the same filter and options, in a prepared
// overlay folder. VEXORANT_BENCH_BURN_VIDEO and VEXORANT_BENCH_BURN_SUBTITLE name a clip and
// its subtitle file to use instead of the made ones.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/subtitle_burn/burn_overlay.hpp"
#include "commands/subtitle_burn/burn_render.hpp"
#include "commands/subtitle_burn/burn_subtask.hpp"
#include "commands/subtitle_burn/subtitle_filter.hpp"
#include "commands/subtitle_burn/video_probe.hpp"
#include "model/subtask_options.hpp"
#include "runtime/cancel_signal.hpp"
#include "runtime/process.hpp"
#include "shell/app.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace {

namespace burn = vexorant::commands::subtitle_burn;
namespace fs = std::filesystem;
using vexorant::model::BurnInOptions;

constexpr std::string_view kSrt =
    "1\n00:00:00,500 --> 00:00:03,000\nThe first line of the clip\n\n"
    "2\n00:00:03,500 --> 00:00:06,000\nA second line\nwith two rows\n\n"
    "3\n00:00:06,500 --> 00:00:09,500\nAnd the last one\n";

// The clip, the subtitle file and the output folder, made once for both benchmarks.
struct Inputs {
  fs::path folder;
  fs::path video;
  fs::path subtitle;
  fs::path output_dir;
  std::string ffmpeg;
  std::string error;

  ~Inputs() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

const Inputs& inputs() {
  static const std::unique_ptr<Inputs> made = [] {
    auto in = std::make_unique<Inputs>();
    std::string pattern = (fs::temp_directory_path() / "vexorant-burn-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      in->error = "no temporary folder";
      return in;
    }
    in->folder = pattern;
    in->video = in->folder / "clip.mp4";
    in->subtitle = in->folder / "clip.srt";
    in->output_dir = in->folder / "out";
    fs::create_directories(in->output_dir);
    std::ofstream(in->subtitle, std::ios::binary) << kSrt;
    auto ffmpeg = vexorant::utils::get_ffmpeg_path();
    if (!ffmpeg) {
      in->error = ffmpeg.error();
      return in;
    }
    in->ffmpeg = *ffmpeg;
    // A clip of the caller's (the fresh-process script's 60 s clip) instead of the made one.
    const char* video = std::getenv("VEXORANT_BENCH_BURN_VIDEO");
    const char* subtitle = std::getenv("VEXORANT_BENCH_BURN_SUBTITLE");
    if (video != nullptr && subtitle != nullptr) {
      in->video = video;
      in->subtitle = subtitle;
      return in;
    }
    auto run = vexorant::runtime::run_process(vexorant::runtime::ProcessCommand{
        in->ffmpeg,
        {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
         in->video.string()},
        std::nullopt});
    if (!run || !run->succeeded()) in->error = "could not make the clip";
    return in;
  }();
  return *made;
}

BurnInOptions burn_options() {
  BurnInOptions options;
  options.style.font_family = "DejaVu Sans";
  options.output_dir = inputs().output_dir.string();
  return options;
}

void clear_outputs() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(inputs().output_dir, ignored)) fs::remove_all(entry.path(), ignored);
}

void BM_BurnInSubtask(benchmark::State& state) {
  if (!inputs().error.empty()) {
    state.SkipWithError(inputs().error.c_str());
    return;
  }
  auto app = std::make_shared<vexorant::shell::App>("app.vexorant.bench");
  vexorant::model::SubTask subtask;
  subtask.id = "0123456789abcdef";
  subtask.group_id = "bench-group";
  subtask.task_type = vexorant::model::SubTaskType::burn_in;
  subtask.status = vexorant::model::SubTaskStatus::processing;
  subtask.input = vexorant::model::SubtitleBurnInput{inputs().video.string(), inputs().subtitle.string()};
  subtask.options = vexorant::model::SubTaskOptions{burn_options()};
  const auto cancel = vexorant::runtime::cancel_channel();
  const auto run_once = [&]() -> std::optional<std::string> {
    vexorant::commands::subtask_run::SubtaskRunContext context(app, subtask, cancel.second, std::nullopt);
    auto output = burn::run_burn_in_subtask(subtask, app, context);
    if (!output) return std::move(output.error());
    return std::nullopt;
  };
  // The first run learns what the process keeps (filter and encoder listings, hardware
  // encoders without a device); it is timed on its own, so that the iterations show the
  // steady cost of every later run.
  const auto first_start = std::chrono::steady_clock::now();
  if (auto failed = run_once()) {
    state.SkipWithError(failed->c_str());
    app->shutdown();
    return;
  }
  state.counters["first_run_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_start).count();
  clear_outputs();
  for (auto _ : state) {
    if (auto failed = run_once()) {
      state.SkipWithError(failed->c_str());
      break;
    }
    state.PauseTiming();
    clear_outputs();
    state.ResumeTiming();
  }
  app->shutdown();
}

void BM_BurnInReference(benchmark::State& state) {
  if (!inputs().error.empty()) {
    state.SkipWithError(inputs().error.c_str());
    return;
  }
  const BurnInOptions options = burn_options();
  auto video = burn::probe_video_metadata(inputs().video.string());
  if (!video) {
    state.SkipWithError(video.error().c_str());
    return;
  }
  auto overlay = burn::prepare_burn_overlay(inputs().subtitle.string(), options, video->width, video->height);
  if (!overlay) {
    state.SkipWithError(overlay.error().c_str());
    return;
  }
  const std::string output = (inputs().output_dir / "clip.burned.mp4").string();
  const std::vector<std::string> args = burn::build_render_args(
      inputs().video.string(), output,
      burn::build_subtitle_filter(burn::SubtitleFilterKind::Subtitles, overlay->fonts_dir.has_value()),
      burn::BurnEncoderFamily::Software, options, *video, options.audio_mode == vexorant::model::BurnInAudioMode::copy);
  for (auto _ : state) {
    vexorant::runtime::ProcessOptions process;
    process.capture_stdout = false;
    process.capture_stderr = false;
    auto run = vexorant::runtime::run_process(
        vexorant::runtime::ProcessCommand{inputs().ffmpeg, args, overlay->work_dir}, std::move(process));
    if (!run || !run->succeeded()) {
      state.SkipWithError("the reference command failed");
      break;
    }
    state.PauseTiming();
    clear_outputs();
    state.ResumeTiming();
  }
}

// The two video probes of every run are whole ffprobe processes: one probe of the clip,
// and beside it the bare start of the same executable, show how much of a probe is the
// start of the process rather than the reading of the file.
void BM_BurnInVideoProbe(benchmark::State& state) {
  if (!inputs().error.empty()) {
    state.SkipWithError(inputs().error.c_str());
    return;
  }
  for (auto _ : state) {
    auto video = burn::probe_video_metadata(inputs().video.string());
    if (!video) {
      state.SkipWithError(video.error().c_str());
      break;
    }
  }
}

void BM_FfprobeStart(benchmark::State& state) {
  auto ffprobe = vexorant::utils::get_ffprobe_path();
  if (!ffprobe) {
    state.SkipWithError(ffprobe.error().c_str());
    return;
  }
  for (auto _ : state) {
    vexorant::runtime::ProcessOptions process;
    process.capture_stdout = false;
    process.capture_stderr = false;
    auto run = vexorant::runtime::run_process(vexorant::runtime::ProcessCommand{*ffprobe, {"-version"}, std::nullopt},
                                              std::move(process));
    if (!run || !run->succeeded()) {
      state.SkipWithError("ffprobe did not start");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_BurnInSubtask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// VEXORANT_BENCH_BURN_RENDERS sets how many renders the reference times (5 by default), so
// that a caller can take one render at a time between runs of its own.
BENCHMARK(BM_BurnInReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations([] {
  const char* renders = std::getenv("VEXORANT_BENCH_BURN_RENDERS");
  const int count = renders != nullptr ? std::atoi(renders) : 0;
  return count > 0 ? count : 5;
}());
BENCHMARK(BM_BurnInVideoProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FfprobeStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
