#include "commands/loudness_conversion/model_fit.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <numbers>
#include <span>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "commands/loudness_conversion/ffmpeg_run.hpp"
#include "commands/loudness_conversion/gain_probe.hpp"
#include "commands/loudness_conversion/log_target.hpp"
#include "commands/loudness_conversion/loudness_conversion.hpp"
#include "commands/loudness_conversion/model_fit_cache.hpp"
#include "commands/loudness_conversion/road_driver.hpp"
#include "commands/loudness_conversion/wav_stream.hpp"
#include "logger/log.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/idle_priority.hpp"
#include "runtime/linked_stop.hpp"
#include "runtime/never_destroyed.hpp"
#include "runtime/runtime.hpp"
#include "security/binary_checksum.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

namespace fs = std::filesystem;

// Raised whenever the model or the way its workers run ffmpeg changes, so that what an
// older road learned is learned anew.
constexpr std::string_view kModelRevision = "5";
constexpr double kProbeSeconds = 8.0;
constexpr float kProbeTarget = -23.0F;

// A voice-like sound at `t` seconds: harmonics of a low pitch with some breath, in
// syllables whose strength rises and falls over phrases.
double voice(double t, double pitch, std::uint32_t& noise) {
  noise = noise * 1664525U + 1013904223U;
  const double breath = static_cast<double>(noise >> 8) / static_cast<double>(1U << 24) * 2.0 - 1.0;
  const double w = 2.0 * std::numbers::pi * pitch * t;
  return (0.4 + 0.6 * std::abs(std::sin(2.0 * std::numbers::pi * 0.13 * t))) *
         std::pow(std::abs(std::sin(2.0 * std::numbers::pi * 3.7 * t)), 0.7) *
         (std::sin(w) + 0.6 * std::sin(2.0 * w) + 0.4 * std::sin(3.0 * w) + 0.3 * breath);
}

struct ProbeRecording {
  const char* name;
  // The speaker mask of the WAV file: stereo, or 5.1 (front, centre, LFE, back).
  std::uint32_t channel_mask;
  int channels;
  // The samples of every channel at `t`.
  std::function<void(double t, std::span<double> frame, std::uint32_t& noise)> sound;
  int rate = 48000;
};

double burst(double t) { return std::pow(std::abs(std::sin(2.0 * std::numbers::pi * 0.5 * t)), 16.0); }

std::vector<ProbeRecording> probe_recordings() {
  using Frame = std::span<double>;
  return {
      {"stereo", 0x3, 2,
       [](double t, Frame f, std::uint32_t& n) {
         f[0] = 0.1 * voice(t, 150, n);
         f[1] = 0.9 * f[0];
       }},
      {"5.1", 0x3F, 6,
       [](double t, Frame f, std::uint32_t& n) {
         const double music = 0.05 * std::sin(2.0 * std::numbers::pi * 330 * t);
         f[0] = f[1] = music;
         f[2] = 0.1 * voice(t, 150, n);
         f[3] = 0.0;
         f[4] = f[5] = 0.2 * music;
       }},
      {"silent start", 0x3, 2,
       [](double t, Frame f, std::uint32_t& n) { f[0] = f[1] = t < 2.0 ? 0.0 : 0.03 * voice(t, 150, n); }},
      // Sparse loud bursts: normalised, their peaks come close to the filter's limit.
      {"peaks near the limit", 0x3, 2,
       [](double t, Frame f, std::uint32_t& n) { f[0] = f[1] = 0.25 * burst(t) * voice(t, 150, n); }},
      // Two speakers on one side each: where a build mixes to mono before the filter, it
      // hears another loudness than the stream's.
      {"speakers panned apart", 0x3, 2,
       [](double t, Frame f, std::uint32_t& n) {
         const bool left = std::fmod(t, 6.0) < 3.0;
         f[0] = left ? 0.1 * voice(t, 120, n) : 0.0;
         f[1] = left ? 0.0 : 0.05 * voice(t, 210, n);
       }},
      // A voice whose level swings 35 dB over the probe, over a bed of held chords: the
      // filter's gate and its long-term loudness keep moving under the windows it sums.
      {"level swinging over chords", 0x3, 2,
       [](double t, Frame f, std::uint32_t& n) {
         const double level = std::pow(10.0, (-1.0 + std::sin(2.0 * std::numbers::pi * t / 8.0)) * 35.0 / 40.0);
         const double chord = std::sin(2.0 * std::numbers::pi * (196.0 + 49.0 * std::floor(t / 2.0)) * t) +
                              0.7 * std::sin(2.0 * std::numbers::pi * 294.0 * t);
         f[0] = f[1] = level * 0.3 * voice(t, 150, n) + 0.02 * chord;
       }},
      // A hot recording (peaks near full scale) at 96 kHz: another resampling to the
      // filter's rate than from 48 kHz.
      {"hot at 96 kHz", 0x3, 2, [](double t, Frame f, std::uint32_t& n) { f[0] = f[1] = 0.6 * voice(t, 150, n); },
       96000},
  };
}

// The recording as a float WAV file at its rate, with its speaker mask.
std::expected<void, std::string> write_probe(const ProbeRecording& recording, const fs::path& file) {
  const int rate = recording.rate;
  const auto frames = static_cast<std::uint32_t>(kProbeSeconds * rate);
  const auto channels = static_cast<std::uint32_t>(recording.channels);
  std::string out = float_wav_header(recording.channels, recording.channel_mask, rate, 32,
                                     frames * channels * static_cast<std::uint32_t>(sizeof(float)));
  std::vector<double> frame(channels);
  std::uint32_t noise = 1;
  for (std::uint32_t i = 0; i < frames; ++i) {
    recording.sound(static_cast<double>(i) / rate, frame, noise);
    for (const double sample : frame) {
      // In the machine's own order, as every stream to ffmpeg here is.
      const auto value = static_cast<float>(sample);
      out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
  }
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!stream) return std::unexpected(std::string("the probe could not be written"));
  return {};
}

// The MP3's samples, decoded into a file beside it (a pipe is slower).
std::expected<std::vector<float>, std::string> decoded(const fs::path& ffmpeg, const fs::path& audio,
                                                       std::stop_token stop) {
  const fs::path raw = audio.string() + ".f32";
  const utils::TempFile kept_raw(raw);
  const RunOutcome run = run_ffmpeg(ffmpeg,
                                    {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                     media::media_tool_path_argument(audio.string()), "-f", "f32le",
                                     media::media_tool_path_argument(raw.string())},
                                    std::move(stop));
  if (!run.succeeded) return std::unexpected(run.started ? run.error_lines : run.start_error);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

LoudnessSegmentLimits probe_limits(bool in_segments) {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = in_segments ? 4.0 : 1e9;
  limits.max_segments = 2;
  limits.race_one_pass = false;
  return limits;
}

std::expected<ModelProbe, std::string> probe(const fs::path& ffmpeg, const fs::path& work,
                                             const ProbeRecording& recording, std::stop_token stop) {
  const fs::path wav = work / "probe.wav";
  const utils::TempFile kept_wav(wav);
  if (auto made = write_probe(recording, wav); !made) return std::unexpected(made.error());
  const RecordingFacts facts{kProbeSeconds, true};
  std::vector<std::vector<float>> sounds;
  ModelProbe result{recording.name};
  for (const bool in_segments : {false, true}) {
    const fs::path mp3 = work / (in_segments ? "model.mp3" : "one_pass.mp3");
    const utils::TempFile kept_mp3(mp3);
    const LoudnessConversionJob job{wav, mp3, in_segments ? "probe_model" : "probe_one_pass", kProbeTarget,
                                    probe_limits(in_segments)};
    auto converted = drive_conversion(job, ffmpeg, facts, stop, ModelGuard::trust);
    if (!converted) return std::unexpected(converted.error());
    if (in_segments) result.modelled = converted->road == ConversionRoad::model;
    auto sound = decoded(ffmpeg, mp3, stop);
    if (!sound) return std::unexpected(sound.error());
    sounds.push_back(std::move(*sound));
  }
  result.same = !sounds[0].empty() && sounds[0] == sounds[1];
  if (result.modelled && result.same) {
    // The MP3s of a few seconds can agree though the gain does not quite: the gain is
    // compared too.
    auto exact = gain_is_the_filters(ffmpeg, wav, kProbeSeconds, kProbeTarget, stop);
    if (!exact) return std::unexpected(std::move(exact.error()));
    result.same = exact->value_or(false);
  }
  return result;
}

// What this process knows, by checksum and model revision, and which fits are being
// learned. Never destroyed: a learner may end while the process's statics go.
struct Known {
  std::mutex mutex;
  ModelFits fits;
  std::set<std::string> learning;
};

Known& known() {
  static runtime::NeverDestroyed<Known> state;
  return *state;
}

// The program's stop, for the learners it started in the background: requested before the
// runtime's own shutdown, which lets queued work finish first.
std::stop_source& learning_stop() {
  static runtime::NeverDestroyed<std::stop_source> source;
  return *source;
}

// The key of what is learned of `ffmpeg`; none, logged, when the binary cannot be read
// (the model is then not used).
std::optional<std::string> fit_key(const fs::path& ffmpeg) {
  auto checksum = security::file_sha256_hex(ffmpeg);
  if (!checksum) {
    logger::warn(log_target, "[Sub:Normalize] The filter's model is not used: ffmpeg's checksum could not be read ({})",
                 checksum.error());
    return std::nullopt;
  }
  return fmt::format("{}/{}", *checksum, kModelRevision);
}

// What this process or the cache knows of `key`, without waiting.
std::optional<bool> recall(const std::string& key) {
  Known& state = known();
  std::scoped_lock lock(state.mutex);
  if (const auto at = state.fits.find(key); at != state.fits.end()) return at->second;
  const ModelFits cached = read_model_fits();
  if (const auto at = cached.find(key); at != cached.end()) {
    state.fits[key] = at->second;
    return at->second;
  }
  return std::nullopt;
}

void remember(const std::string& key, bool fits) {
  Known& state = known();
  std::scoped_lock lock(state.mutex);
  state.fits[key] = fits;
}

// Learns the fit of `ffmpeg` by its probes; none when they could not be run (or were
// stopped), so that it is tried again later.
std::optional<bool> learn(const fs::path& ffmpeg, std::stop_token stop) {
  std::error_code no_temp;
  const fs::path temp_dir = fs::temp_directory_path(no_temp);
  if (no_temp) {
    logger::warn(log_target, "[Sub:Normalize] The filter's model could not be checked: no temporary folder ({})",
                 no_temp.message());
    return std::nullopt;
  }
  auto work = utils::TempFile::create_folder(temp_dir, "vexorant_model_probe_");
  if (!work) {
    logger::warn(log_target, "[Sub:Normalize] The filter's model could not be checked: {}", work.error().message());
    return std::nullopt;
  }
  auto probes = probe_model_fit(ffmpeg, work->path(), stop);
  if (stop.stop_requested()) {
    logger::debug(log_target, "[Sub:Normalize] Stopped while the filter's model was checked against ffmpeg");
    return std::nullopt;
  }
  if (!probes) {
    logger::warn(log_target, "[Sub:Normalize] The filter's model could not be checked against ffmpeg: {}",
                 probes.error());
    return std::nullopt;
  }
  const ModelFitVerdict verdict = model_fit_verdict(*probes);
  logger::info(log_target, "[Sub:Normalize] The filter's model {} this ffmpeg{}",
               verdict.fits ? "fits" : "does not fit", verdict.differing.empty() ? "" : ": " + verdict.differing + " differs");
  return verdict.fits;
}

}  // namespace

std::expected<std::vector<ModelProbe>, std::string> probe_model_fit(const fs::path& ffmpeg, const fs::path& work,
                                                                    std::stop_token stop) {
  std::vector<ModelProbe> probes;
  for (const ProbeRecording& recording : probe_recordings()) {
    auto result = probe(ffmpeg, work, recording, stop);
    if (!result) return std::unexpected(fmt::format("{}: {}", recording.name, result.error()));
    probes.push_back(std::move(*result));
  }
  return probes;
}

ModelFitVerdict model_fit_verdict(const std::vector<ModelProbe>& probes) {
  ModelFitVerdict verdict;
  for (const ModelProbe& probe : probes) {
    if (!probe.modelled) continue;
    // One probe the model made otherwise than the one pass is enough to distrust it.
    if (!probe.same) return ModelFitVerdict{false, probe.name};
    verdict.fits = true;
  }
  return verdict;
}

bool model_fits(const fs::path& ffmpeg, std::stop_token stop) {
  const std::optional<std::string> key = fit_key(ffmpeg);
  if (!key) return false;
  if (const auto fits = recall(*key)) return *fits;
  // Another program of this user learning the same binary is waited for, not joined.
  const auto lock = FitLearningLock::acquire(stop);
  if (!lock) {
    logger::debug(log_target, "[Sub:Normalize] Stopped while another program learned the filter's model");
    return false;
  }
  if (const auto fits = recall(*key)) return *fits;
  const std::optional<bool> fits = learn(ffmpeg, stop);
  if (!fits) return false;
  remember(*key, *fits);
  if (auto stored = store_model_fit(*key, *fits); !stored) {
    logger::warn(log_target, "[Sub:Normalize] What was learned of ffmpeg could not be kept: {}", stored.error());
  }
  return *fits;
}

std::optional<bool> known_model_fit(const fs::path& ffmpeg) {
  const std::optional<std::string> key = fit_key(ffmpeg);
  if (!key) return false;
  if (const auto fits = recall(*key)) return fits;
  // A program that is ending learns nothing more.
  if (learning_stop().stop_requested()) return std::nullopt;
  {
    Known& state = known();
    std::scoped_lock lock(state.mutex);
    // One learner per binary and process.
    if (!state.learning.insert(*key).second) return std::nullopt;
  }
  auto started = runtime::Runtime::global().start_thread(
      "model-fit", [ffmpeg, key = *key](std::stop_token runtime_stop) {
        const runtime::LinkedStop stop{runtime_stop, learning_stop().get_token()};
        // The probes run beside the user's conversions and commands, and must never slow
        // them: this thread, and every thread and ffmpeg it starts, yields to all else.
        const bool idle = runtime::lower_this_thread_to_idle_priority(stop.get_token());
        if (!stop.stop_requested()) {
          if (!idle) logger::debug(log_target, "[Sub:Normalize] The model's probes run at the lowest nice value only");
          model_fits(ffmpeg, stop.get_token());
        }
        Known& state = known();
        std::scoped_lock lock(state.mutex);
        state.learning.erase(key);
      });
  if (!started) {
    // Learned when the next conversion asks again; this one takes the one pass.
    logger::warn(log_target, "[Sub:Normalize] The filter's model cannot be checked now: {}", started.error());
    Known& state = known();
    std::scoped_lock lock(state.mutex);
    state.learning.erase(*key);
  }
  return std::nullopt;
}

void stop_learning_model_fit() {
  learning_stop().request_stop();
  // Stopped, the learner and its probes would still end only in the few moments an idle
  // thread gets beside busy work: lifted, they end at once.
  runtime::lift_idle_work();
}

}  // namespace vexorant::commands::loudness_conversion
