#include "commands/loudness_conversion/model_fit.hpp"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/loudness_conversion/log_target.hpp"
#include "commands/loudness_conversion/road_driver.hpp"
#include "database/database_state.hpp"
#include "logger/log.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/process.hpp"
#include "security/binary_checksum.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

namespace fs = std::filesystem;

// Raised whenever the model changes, so that what an older model learned is learned anew.
constexpr std::string_view kModelRevision = "1";
constexpr std::string_view kCacheFile = "loudness_model_fit.json";
constexpr double kProbeSeconds = 24.0;

// A voice-like sound: harmonics of a low pitch with some breath, in syllables whose
// strength rises and falls over phrases.
std::string voice(int pitch, int seed) {
  return fmt::format(
      "(0.4+0.6*abs(sin(2*PI*0.13*t)))*pow(abs(sin(2*PI*3.7*t)),0.7)*"
      "(sin(2*PI*{0}*t)+0.6*sin(2*PI*{1}*t)+0.4*sin(2*PI*{2}*t)+0.3*(2*random({3})-1))",
      pitch, 2 * pitch, 3 * pitch, seed);
}

struct ProbeRecording {
  const char* name;
  const char* layout;
  std::vector<std::string> channels;
  double gain_db;
};

std::vector<ProbeRecording> probe_recordings() {
  const std::string speech = voice(150, 0);
  const std::string music = "0.05*sin(2*PI*330*t)*(0.5+0.5*sin(2*PI*0.2*t))";
  return {
      {"stereo", "stereo", {speech, "0.9*" + speech}, -20.0},
      {"5.1", "5.1", {music, music, speech, "0", "0.2*" + music, "0.2*" + music}, -18.0},
      {"silent start", "stereo", {"gte(t,4)*" + speech, "gte(t,4)*" + speech}, -30.0},
      // Sparse loud bursts: normalised, their peaks come close to the filter's limit.
      {"peaks near the limit", "stereo",
       {"pow(abs(sin(2*PI*0.5*t)),16)*" + speech, "pow(abs(sin(2*PI*0.5*t)),16)*" + speech}, -12.0},
      // Two speakers on one side each: where a build mixes to mono before the filter, it
      // hears another loudness than the stream's.
      {"speakers panned apart", "stereo",
       {"lt(mod(t,6),3)*" + voice(120, 1), "gte(mod(t,6),3)*" + voice(210, 2)}, -22.0},
  };
}

std::expected<void, std::string> run_tool(const fs::path& ffmpeg, std::vector<std::string> args,
                                          std::stop_token stop) {
  runtime::ProcessOptions options;
  options.stop = std::move(stop);
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, std::move(args), std::nullopt}, std::move(options));
  if (!run) return std::unexpected(run.error());
  if (!run->succeeded()) return std::unexpected(run->stderr_text);
  return {};
}

std::expected<std::vector<float>, std::string> decoded(const fs::path& ffmpeg, const fs::path& audio,
                                                       std::stop_token stop) {
  runtime::ProcessOptions options;
  options.stop = std::move(stop);
  auto run = runtime::run_process(
      runtime::ProcessCommand{ffmpeg,
                              {"-nostdin", "-v", "error", "-i", media::media_tool_path_argument(audio.string()), "-f",
                               "f32le", "-"},
                              std::nullopt},
      std::move(options));
  if (!run) return std::unexpected(run.error());
  if (!run->succeeded()) return std::unexpected(run->stderr_text);
  std::vector<float> samples(run->stdout_text.size() / sizeof(float));
  std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * sizeof(float));
  return samples;
}

LoudnessSegmentLimits probe_limits(bool in_pieces) {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = in_pieces ? 8.0 : 1e9;
  limits.max_segments = 3;
  limits.follow_filter_model = in_pieces;
  limits.race_one_pass = false;
  return limits;
}

std::expected<ModelProbe, std::string> probe(const fs::path& ffmpeg, const fs::path& work,
                                             const ProbeRecording& recording, std::stop_token stop) {
  std::string channels;
  for (const std::string& channel : recording.channels) channels += (channels.empty() ? "" : "|") + channel;
  const fs::path wav = work / "probe.wav";
  const utils::TempFile kept_wav(wav);
  auto made = run_tool(ffmpeg,
                       {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        fmt::format("aevalsrc='{}':s=48000:d={}:c={}", channels, kProbeSeconds, recording.layout),
                        "-af", fmt::format("volume={}dB", recording.gain_db), "-c:a", "pcm_f32le",
                        media::media_tool_path_argument(wav.string())},
                       stop);
  if (!made) return std::unexpected(fmt::format("the probe could not be made: {}", made.error()));
  const RecordingFacts facts{kProbeSeconds, true};
  std::vector<std::vector<float>> sounds;
  ModelProbe result{recording.name};
  for (const bool in_pieces : {false, true}) {
    const fs::path mp3 = work / (in_pieces ? "model.mp3" : "one_pass.mp3");
    const utils::TempFile kept_mp3(mp3);
    const LoudnessConversionJob job{wav, mp3, work, in_pieces ? "probe_model" : "probe_one_pass", -23.0F,
                                    probe_limits(in_pieces)};
    auto converted = drive_conversion(job, ffmpeg, facts, stop, ModelGuard::trust);
    if (!converted) return std::unexpected(converted.error());
    if (in_pieces) result.modelled = converted->road == ConversionRoad::model;
    auto sound = decoded(ffmpeg, mp3, stop);
    if (!sound) return std::unexpected(sound.error());
    sounds.push_back(std::move(*sound));
  }
  result.same = !sounds[0].empty() && sounds[0] == sounds[1];
  return result;
}

// What was learned, by checksum and model revision.
struct Learned {
  std::mutex mutex;
  std::map<std::string, bool> fits;
  bool loaded = false;
};

Learned& learned() {
  static Learned state;
  return state;
}

std::optional<fs::path> cache_file() {
  auto dir = database::get_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kCacheFile;
}

void load_cache(Learned& state) {
  state.loaded = true;
  const auto file = cache_file();
  if (!file) return;
  std::ifstream in(*file);
  if (!in) return;
  const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  if (!document.is_object()) return;
  for (const auto& [key, value] : document.items()) {
    if (value.is_boolean()) state.fits[key] = value.get<bool>();
  }
}

void save_cache(const Learned& state) {
  const auto file = cache_file();
  if (!file) return;
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [key, fits] : state.fits) document[key] = fits;
  // Written beside and renamed over, so that a reader never sees half of it.
  const fs::path fresh = file->string() + ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    out << document.dump(2);
    if (!out) return;
  }
  std::error_code ignored;
  fs::rename(fresh, *file, ignored);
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

bool model_fits(const fs::path& ffmpeg, const fs::path& temp_dir, std::stop_token stop) {
  auto checksum = security::file_sha256_hex(ffmpeg);
  if (!checksum) return false;
  const std::string key = fmt::format("{}/{}", *checksum, kModelRevision);
  Learned& state = learned();
  // Held while learning: a second conversion waits for what the first learns.
  std::scoped_lock lock(state.mutex);
  if (!state.loaded) load_cache(state);
  if (const auto known = state.fits.find(key); known != state.fits.end()) return known->second;

  auto work = utils::TempFile::create_folder(temp_dir, "vexorant_model_probe_");
  if (!work) return false;
  auto probes = probe_model_fit(ffmpeg, work->path(), stop);
  if (!probes) {
    logger::warn(log_target, "[Sub:Normalize] The filter's model could not be checked against ffmpeg: {}",
                 probes.error());
    return false;
  }
  bool fits = false;
  std::string found;
  for (const ModelProbe& probe : *probes) {
    if (probe.modelled && !probe.same) {
      fits = false;
      found += fmt::format(" {}: differs;", probe.name);
      break;
    }
    fits = fits || probe.modelled;
  }
  logger::info(log_target, "[Sub:Normalize] The filter's model {} this ffmpeg{}", fits ? "fits" : "does not fit",
               found);
  state.fits[key] = fits;
  save_cache(state);
  return fits;
}

}  // namespace vexorant::commands::loudness_conversion
