// Audio preparation of a plain transcription (loudness-normalised conversion, silence
// analysis, chunk cuts) against one bare ffmpeg conversion of the same file, on two
// kinds of recording: a steady one, and one whose level varies with long pauses. Then
// the peak temporary space of the conversion of a long recording of tones and silence,
// and the speech stage against a service that answers each chunk exactly 1 s after its
// request. The recordings are VEXORANT_BENCH_AUDIO and VEXORANT_BENCH_VARIED_AUDIO
// (bench/compare makes an hour of each); without them, ten minutes are generated here.
// The long recording is VEXORANT_BENCH_LONG_HOURS hours (default 10). First of all, the
// filter model's fit is learned into a cache folder of the bench's own, as a program's
// first start learns it, and its CPU time is reported; every conversion after it finds
// the fit known, as the first conversion in a fresh data folder of a user does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <map>
#include <memory>

#include <sys/resource.h>

#include <fmt/format.h>

#include "commands/loudness_conversion/loudness_conversion.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/transcription_core/transcription_audio.hpp"
#include "commands/transcription_core/chunk_boundaries.hpp"
#include "commands/transcription_core/chunk_plan.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "commands/transcription_core/concurrent_transcription.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "commands/transcription_core/speech_model.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/transcription_fake.hpp"
#include "media/media_probe.hpp"
#include "media/temp_files.hpp"
#include "runtime/cancel_signal.hpp"
#include "runtime/process.hpp"
#include "shell/app.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/temp_file.hpp"

namespace tc = vexorant::commands::transcription_core;
namespace lc = vexorant::commands::loudness_conversion;
namespace media = vexorant::media;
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

// What a recording of each kind is made of when none is given.
constexpr const char* kSteadyLevel = "0.4+0.3*sin(t/13)";
// Slow swings of 20 dB, and 25 s of silence every 97 s besides the short pauses.
constexpr const char* kVariedLevel = "if(lt(mod(t,97),25),0,0.05+0.6*pow(sin(t/200),2))";

struct Workspace {
  fs::path dir;
  fs::path recordings[2];
  vexorant::fakes::ScopedEnv cache_home;
  Workspace() {
    dir = fs::temp_directory_path() / fmt::format("vexorant_bench_{}", media::new_temp_id().value());
    fs::create_directories(dir);
    cache_home.set("XDG_CACHE_HOME", (dir / "cache").string());
    const char* given[] = {std::getenv("VEXORANT_BENCH_AUDIO"), std::getenv("VEXORANT_BENCH_VARIED_AUDIO")};
    const char* levels[] = {kSteadyLevel, kVariedLevel};
    for (int kind = 0; kind < 2; ++kind) {
      if (given[kind] != nullptr) {
        recordings[kind] = given[kind];
        continue;
      }
      recordings[kind] = dir / fmt::format("speechlike{}.m4a", kind);
      // Tone bursts over pink noise with pauses: silences for the analysis, a varying
      // level for the loudness filter.
      ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=600", "-f", "lavfi", "-i",
              "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=600", "-filter_complex",
              fmt::format("[0][1]amix=inputs=2,volume='if(lt(mod(t,7),1.2),0,{})':eval=frame", levels[kind]), "-ac",
              "2", "-c:a", "aac", "-b:a", "128k", recordings[kind].string()});
    }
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

// CPU seconds of this process and of its children that have ended.
double cpu_seconds() {
  double total = 0.0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Learning the fit as the program's start does: in the background, at idle priority, until
// the cache file is written.
void BM_ModelFitLearning(benchmark::State& state) {
  const fs::path fit = workspace().dir / "cache" / "app.vexorant.desktop" / "loudness_model_fit.json";
  double cpu = 0.0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    lc::learn_model_fit_in_background();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(30);
    while (!fs::exists(fit) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!fs::exists(fit)) {
      state.SkipWithError("the fit was not learned");
      return;
    }
    cpu = cpu_seconds() - before;
  }
  state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_ModelFitLearning)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The whole preparation as a plain transcription makes it, with the conversion cut by
// `limits`.
void prepare_recording(benchmark::State& state, const fs::path& recording, const lc::LoudnessSegmentLimits& limits) {
  const tc::TranscriptionConfig config;
  std::size_t chunks = 0;
  double converting = 0.0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto audio =
        tc::normalize_for_transcription(recording, workspace().dir, "bench", config.target_lufs, {}, limits);
    converting += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!audio) {
      state.SkipWithError(audio.error().c_str());
      return;
    }
    const vexorant::utils::TempFile converted(*audio);
    const double duration = media::probe_media_info(audio->string()).value().duration;
    const auto silences = tc::detect_chunk_boundaries(audio->string(), duration, config);
    const auto plan = tc::plan_audio_chunks(duration, silences, config);
    if (plan.size() > 1) {
      auto pieces = tc::split_audio_chunks(*audio, plan, {});
      if (!pieces) {
        state.SkipWithError(pieces.error().c_str());
        return;
      }
    }
    chunks = plan.size();
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  // The conversion alone, which is what the bare conversion does; the rest is the silence
  // analysis and the chunk cuts.
  state.counters["conversion_s"] = converting / static_cast<double>(state.iterations());
}

// The recording is the steady one for the argument 0, the varied one for 1.
void prepare(benchmark::State& state, const lc::LoudnessSegmentLimits& limits) {
  prepare_recording(state, workspace().recordings[state.range(0)], limits);
}

void BM_AudioPreparation(benchmark::State& state) { prepare(state, {}); }
BENCHMARK(BM_AudioPreparation)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The conversion in one pass, as it was made before it was cut into pieces.
void BM_AudioPreparationOnePass(benchmark::State& state) {
  lc::LoudnessSegmentLimits one_pass;
  one_pass.min_segment_secs = 1e9;
  prepare(state, one_pass);
}
BENCHMARK(BM_AudioPreparationOnePass)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The conversion alone, at a target loud enough that the filter's limiter acts on the
// steady recording: the model cannot follow it, so the measurement runs beside the one
// pass, which then makes the output. It should cost what the one pass does.
constexpr float kLimitedTarget = -5.0F;
void convert_limited(benchmark::State& state, const lc::LoudnessSegmentLimits& limits) {
  const fs::path& recording = workspace().recordings[0];
  const fs::path output = workspace().dir / "limited.mp3";
  bool modelled = false;
  for (auto _ : state) {
    auto reserved = vexorant::utils::TempFile::create(output);
    if (!reserved) {
      state.SkipWithError(reserved.error().c_str());
      return;
    }
    auto report = lc::convert_loudness_normalized({recording, output, "limited", kLimitedTarget, limits});
    if (!report) {
      state.SkipWithError(report.error().c_str());
      return;
    }
    modelled = report->road == lc::ConversionRoad::model;
  }
  state.counters["modelled"] = modelled ? 1.0 : 0.0;
}
void BM_AudioPreparationFallback(benchmark::State& state) { convert_limited(state, {}); }
BENCHMARK(BM_AudioPreparationFallback)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
void BM_AudioPreparationFallbackOnePass(benchmark::State& state) {
  lc::LoudnessSegmentLimits one_pass;
  one_pass.min_segment_secs = 1e9;
  convert_limited(state, one_pass);
}
BENCHMARK(BM_AudioPreparationFallbackOnePass)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// What the preparation is measured against: one plain conversion to 16 kHz mono MP3.
void BM_AudioPreparationReference(benchmark::State& state) {
  const fs::path out = workspace().dir / "reference.mp3";
  const fs::path& recording = workspace().recordings[state.range(0)];
  for (auto _ : state) ffmpeg({"-i", recording.string(), "-ac", "1", "-ar", "16000", out.string()});
  fs::remove(out);
}
BENCHMARK(BM_AudioPreparationReference)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A 20-minute talk (speech-like: voiced syllables in phrases with pauses, over a little
// noise), VEXORANT_BENCH_TALK when given: the whole preparation, in one pass and bare.
const fs::path& talk() {
  static const fs::path made = [] {
    if (const char* given = std::getenv("VEXORANT_BENCH_TALK")) return fs::path(given);
    const fs::path file = workspace().dir / "talk.m4a";
    ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc='(1-between(mod(t,11),8.5,11))*pow(abs(sin(2*PI*3.7*t)),0.7)*(0.4+0.6*abs(sin(2*PI*0.13*t)))*"
            "(sin(2*PI*150*t)+0.6*sin(2*PI*300*t)+0.4*sin(2*PI*450*t))*0.2+0.003*(2*random(0)-1)':s=48000:d=1200",
            "-ac", "2", "-c:a", "aac", "-b:a", "128k", file.string()});
    return file;
  }();
  return made;
}

void BM_TalkPreparation(benchmark::State& state) { prepare_recording(state, talk(), {}); }
BENCHMARK(BM_TalkPreparation)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_TalkPreparationOnePass(benchmark::State& state) {
  lc::LoudnessSegmentLimits one_pass;
  one_pass.min_segment_secs = 1e9;
  prepare_recording(state, talk(), one_pass);
}
BENCHMARK(BM_TalkPreparationOnePass)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_TalkBare(benchmark::State& state) {
  const fs::path out = workspace().dir / "talk_bare.mp3";
  for (auto _ : state) ffmpeg({"-i", talk().string(), "-ac", "1", "-ar", "16000", out.string()});
  fs::remove(out);
}
BENCHMARK(BM_TalkBare)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The bytes of the pieces in a folder: everything but the MP3 being written, which is
// the conversion's result.
std::uintmax_t pieces_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".mp3") continue;
    const auto size = entry.file_size(ignored);
    if (!ignored) bytes += size;
  }
  return bytes;
}

// The conversion of a long recording of short tones in silence, with the most the
// temporary folder held in pieces at any moment (sampled every 20 ms), in MB.
void BM_ConversionTempSpace(benchmark::State& state) {
  const char* hours_text = std::getenv("VEXORANT_BENCH_LONG_HOURS");
  const double hours = hours_text != nullptr ? std::atof(hours_text) : 10.0;
  const fs::path recording = workspace().dir / "long.m4a";
  if (!fs::exists(recording)) {
    ffmpeg({"-f", "lavfi", "-i",
            fmt::format("aevalsrc='if(lt(mod(t,20),2),0.3*sin(2*PI*440*t),0)':s=16000:d={}", hours * 3600.0), "-ac",
            "2", "-c:a", "aac", "-b:a", "32k", recording.string()});
  }
  const fs::path work = workspace().dir / "long_work";
  fs::create_directories(work);
  const tc::TranscriptionConfig config;
  std::uintmax_t peak = 0;
  std::uintmax_t output_bytes = 0;
  for (auto _ : state) {
    std::atomic<bool> done = false;
    std::jthread watcher([&] {
      while (!done) {
        peak = std::max(peak, pieces_bytes(work));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto audio = tc::normalize_for_transcription(recording, work, "long", config.target_lufs, {});
    done = true;
    watcher.join();
    if (!audio) {
      state.SkipWithError(audio.error().c_str());
      return;
    }
    const vexorant::utils::TempFile converted(*audio);
    output_bytes = fs::file_size(*audio);
  }
  state.counters["hours"] = hours;
  state.counters["output_MB"] = static_cast<double>(output_bytes) / 1e6;
  state.counters["peak_temp_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ConversionTempSpace)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Speech-like recordings of 1, 3 and 10 hours (tone bursts over pink noise, with pauses
// and slow swings in level): the bare conversion, the one pass and the conversion as the
// program makes it, in the same run. Lengths over VEXORANT_BENCH_MAX_HOURS (default 10)
// are left out. With VEXORANT_BENCH_LONG_SPEECH_DIR they are made in that folder and kept
// there for later runs, which take them as they are.
const fs::path& long_speech(int hours) {
  static std::map<int, fs::path> made;
  const char* kept = std::getenv("VEXORANT_BENCH_LONG_SPEECH_DIR");
  const fs::path dir = kept != nullptr ? fs::path(kept) : workspace().dir;
  auto [at, fresh] = made.try_emplace(hours, dir / fmt::format("speech_{}h.m4a", hours));
  if (fresh && !(kept != nullptr && fs::exists(at->second))) {
    const double seconds = hours * 3600.0;
    ffmpeg({"-f", "lavfi", "-i", fmt::format("sine=frequency=220:sample_rate=48000:duration={}", seconds), "-f",
            "lavfi", "-i", fmt::format("anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration={}", seconds),
            "-filter_complex",
            fmt::format("[0][1]amix=inputs=2,volume='if(lt(mod(t,7),1.2),0,{})':eval=frame", kVariedLevel), "-ac", "2",
            "-c:a", "aac", "-b:a", "128k", at->second.string()});
  }
  return at->second;
}

bool wanted(benchmark::State& state) {
  const char* most = std::getenv("VEXORANT_BENCH_MAX_HOURS");
  if (state.range(0) <= (most != nullptr ? std::atoi(most) : 10)) return true;
  state.SkipWithError("longer than VEXORANT_BENCH_MAX_HOURS");
  return false;
}

void convert_long(benchmark::State& state, const lc::LoudnessSegmentLimits& limits) {
  if (!wanted(state)) return;
  const fs::path& recording = long_speech(static_cast<int>(state.range(0)));
  const tc::TranscriptionConfig config;
  for (auto _ : state) {
    auto audio = tc::normalize_for_transcription(recording, workspace().dir, "long_speech", config.target_lufs, {},
                                                 limits);
    if (!audio) {
      state.SkipWithError(audio.error().c_str());
      return;
    }
    const vexorant::utils::TempFile converted(*audio);
  }
}

void BM_LongSpeechBare(benchmark::State& state) {
  if (!wanted(state)) return;
  const fs::path& recording = long_speech(static_cast<int>(state.range(0)));
  const fs::path out = workspace().dir / "long_bare.mp3";
  for (auto _ : state) ffmpeg({"-i", recording.string(), "-ac", "1", "-ar", "16000", "-b:a", "64k", out.string()});
  fs::remove(out);
}
BENCHMARK(BM_LongSpeechBare)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_LongSpeechOnePass(benchmark::State& state) {
  lc::LoudnessSegmentLimits one_pass;
  one_pass.min_segment_secs = 1e9;
  convert_long(state, one_pass);
}
BENCHMARK(BM_LongSpeechOnePass)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_LongSpeechConversion(benchmark::State& state) { convert_long(state, {}); }
BENCHMARK(BM_LongSpeechConversion)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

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
