// Audio preparation of a plain transcription (loudness-normalised conversion, silence
// analysis, chunk cuts) against one bare ffmpeg conversion of the same file, and the
// speech stage against a service that answers each chunk exactly 1 s after its request.
// The recording is VEXORANT_BENCH_AUDIO (bench/compare makes an hour of it); without it,
// ten minutes are generated here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/transcription_core/audio_preparation.hpp"
#include "commands/transcription_core/chunk_boundaries.hpp"
#include "commands/transcription_core/chunk_plan.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "commands/transcription_core/concurrent_transcription.hpp"
#include "commands/transcription_core/media_probe.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "commands/transcription_core/speech_model.hpp"
#include "commands/transcription_core/temp_files.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "runtime/cancel_signal.hpp"
#include "runtime/process.hpp"
#include "shell/app.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace tc = vexorant::commands::transcription_core;
namespace fs = std::filesystem;

namespace {

void ffmpeg(const std::vector<std::string>& args) {
  auto path = vexorant::utils::get_ffmpeg_path();
  if (!path) throw std::runtime_error(path.error());
  std::vector<std::string> all{"-y", "-nostdin", "-hide_banner", "-loglevel", "error"};
  all.insert(all.end(), args.begin(), args.end());
  auto run = vexorant::runtime::run_process(vexorant::runtime::ProcessCommand{*path, all, std::nullopt});
  if (!run || !run->succeeded()) throw std::runtime_error("ffmpeg failed: " + (run ? run->stderr_text : run.error()));
}

struct Workspace {
  fs::path dir;
  fs::path recording;
  Workspace() {
    dir = fs::temp_directory_path() / fmt::format("vexorant_bench_{}", tc::new_temp_id().value());
    fs::create_directories(dir);
    if (const char* given = std::getenv("VEXORANT_BENCH_AUDIO")) {
      recording = given;
      return;
    }
    recording = dir / "speechlike.m4a";
    // Tone bursts over pink noise with pauses: silences for the analysis, a varying level
    // for the loudness filter.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=600", "-f", "lavfi", "-i",
            "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=600", "-filter_complex",
            "[0][1]amix=inputs=2,volume='if(lt(mod(t,7),1.2),0,0.4+0.3*sin(t/13))':eval=frame", "-ac", "2", "-c:a",
            "aac", "-b:a", "128k", recording.string()});
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Workspace& workspace() {
  static Workspace shared;
  return shared;
}

// The whole preparation as a plain transcription makes it, with the conversion cut by
// `limits`.
void prepare(benchmark::State& state, const tc::LoudnessSegmentLimits& limits) {
  const tc::TranscriptionConfig config;
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto audio = tc::normalize_for_transcription(workspace().recording, workspace().dir, "bench", config.target_lufs,
                                                 {}, limits);
    if (!audio) {
      state.SkipWithError(audio.error().c_str());
      return;
    }
    const double duration = tc::probe_media_info(audio->string()).value().duration;
    const auto silences = tc::detect_chunk_boundaries(audio->string(), duration, config);
    const auto plan = tc::plan_audio_chunks(duration, silences, config);
    if (plan.size() > 1) {
      auto pieces = tc::split_audio_chunks(*audio, plan, {});
      if (!pieces) {
        state.SkipWithError(pieces.error().c_str());
        return;
      }
      for (const auto& piece : *pieces) tc::remove_quietly(piece.path);
    }
    chunks = plan.size();
    tc::remove_quietly(*audio);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
}

void BM_AudioPreparation(benchmark::State& state) { prepare(state, {}); }
BENCHMARK(BM_AudioPreparation)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The conversion in one pass, as it was made before it was cut into pieces.
void BM_AudioPreparationOnePass(benchmark::State& state) {
  tc::LoudnessSegmentLimits one_pass;
  one_pass.min_segment_secs = 1e9;
  prepare(state, one_pass);
}
BENCHMARK(BM_AudioPreparationOnePass)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// What the preparation is measured against: one plain conversion to 16 kHz mono MP3.
void BM_AudioPreparationReference(benchmark::State& state) {
  const fs::path out = workspace().dir / "reference.mp3";
  for (auto _ : state) ffmpeg({"-i", workspace().recording.string(), "-ac", "1", "-ar", "16000", out.string()});
  fs::remove(out);
}
BENCHMARK(BM_AudioPreparationReference)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Four chunks, three at a time, each answered 1 s after its request: the ideal is
// ceil(4 / 3) s = 2 s.
void BM_SpeechStage(benchmark::State& state) {
  constexpr std::string_view kKey = "gsk_bench";
  vexorant::fakes::TranscriptionFake groq(vexorant::fakes::TranscriptionApi::Groq, std::string(kKey));
  vexorant::fakes::ScopedEnv env;
  env.set(std::string(groq.base_url_variable()), groq.base_url());
  groq.answer_with([&groq](const vexorant::fakes::RecordedRequest& request) {
    auto reply = groq.answer_to(
        request, {.text = " words", .segments = std::vector<vexorant::fakes::SpokenSegment>{{0.0, 1.0, " words"}}});
    reply.body.front().delay = std::chrono::milliseconds(1000);
    return reply;
  });
  const fs::path tone = workspace().dir / "chunk.mp3";
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=1", tone.string()});
  std::vector<tc::ChunkAudioFile> files;
  for (std::size_t i = 0; i < 4; ++i) files.push_back({tone, tc::AudioChunk{i, 300.0 * i, 300.0 * (i + 1)}});

  auto app = std::make_shared<vexorant::shell::App>("app.vexorant.bench");
  auto cancel = vexorant::runtime::cancel_channel();
  vexorant::model::SubTask subtask;
  subtask.id = "5ab7c0de-0000-4000-8000-00000000be01";
  subtask.group_id = "bench";
  vexorant::commands::subtask_run::SubtaskRunContext context(app, subtask, cancel.second, std::nullopt);
  auto client = std::make_shared<const vexorant::http::Client>(tc::build_speech_client().value());
  tc::TranscriptionConfig config;
  config.max_concurrent = 3;
  for (auto _ : state) {
    auto entries =
        tc::transcribe_chunks_concurrently(files, std::string(kKey), tc::parse_speech_model("groq:whisper-large-v3"),
                                           std::nullopt, std::nullopt, config, client, context);
    benchmark::DoNotOptimize(entries);
  }
  app->shutdown();
}
BENCHMARK(BM_SpeechStage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
