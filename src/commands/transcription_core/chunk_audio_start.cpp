// Decoding both heads and finding the one shift at which they agree.
#include "commands/transcription_core/chunk_audio_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_tool_paths.hpp"
#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core {

namespace {

constexpr int kRate = 16000;  // the prepared audio's rate; another rate never matches exactly
constexpr double kSourceLead = 0.5;  // decoded before the planned start, past the seek's own warm-up
constexpr double kChunkHead = 1.5;
constexpr std::int64_t kEarliest = 2048;  // samples the chunk may begin before its planned start
constexpr std::int64_t kLatest = 512;     // and after it
constexpr std::size_t kWarmUp = 2400;     // the copy's first frames decode without their history
constexpr std::size_t kWindow = 512;

std::optional<std::vector<std::int16_t>> decode(const std::filesystem::path& file, std::optional<double> from,
                                                double seconds, std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::nullopt;
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  if (from) {
    arguments.push_back("-ss");
    arguments.push_back(fmt::format("{:.3f}", *from));
  }
  for (std::string argument : {std::string("-t"), fmt::format("{:.3f}", seconds), std::string("-i"),
                               media::media_tool_path_argument(file.string()), std::string("-vn"), std::string("-ac"),
                               std::string("1"), std::string("-ar"), std::to_string(kRate), std::string("-f"),
                               std::string("s16le"), std::string("-")}) {
    arguments.push_back(std::move(argument));
  }
  runtime::ProcessOptions options;
  options.capture_stderr = false;
  options.stop = std::move(stop);
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, std::move(arguments), std::nullopt},
                                  std::move(options));
  if (!run || !run->succeeded()) return std::nullopt;
  std::vector<std::int16_t> samples(run->stdout_text.size() / sizeof(std::int16_t));
  std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * sizeof(std::int16_t));
  return samples;
}

// The first window past the warm-up that is not digital silence: silence matches at
// every shift.
std::optional<std::size_t> sounding_window(const std::vector<std::int16_t>& chunk) {
  for (std::size_t at = kWarmUp; at + kWindow <= chunk.size(); at += kWindow / 2) {
    if (std::any_of(chunk.begin() + static_cast<std::ptrdiff_t>(at),
                    chunk.begin() + static_cast<std::ptrdiff_t>(at + kWindow), [](std::int16_t s) { return s != 0; })) {
      return at;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> measure_chunk_audio_start(const std::filesystem::path& source,
                                                const std::filesystem::path& chunk_file, double planned_start,
                                                std::stop_token stop) {
  // The planned start as ffmpeg was given it.
  const double asked = std::max(0.0, std::stod(fmt::format("{:.3f}", planned_start)));
  const double lead_from = std::max(0.0, asked - kSourceLead);
  const auto chunk = decode(chunk_file, std::nullopt, kChunkHead, stop);
  if (!chunk) return std::nullopt;
  const std::optional<std::size_t> window = sounding_window(*chunk);
  if (!window) return std::nullopt;
  const auto around = decode(source, lead_from, kSourceLead + kChunkHead + 0.5, stop);
  if (!around) return std::nullopt;

  const auto base = static_cast<std::int64_t>((asked - lead_from) * kRate + 0.5);
  std::optional<std::int64_t> found;
  for (std::int64_t lag = -kEarliest; lag <= kLatest; ++lag) {
    const std::int64_t from = base + lag + static_cast<std::int64_t>(*window);
    if (from < 0 || from + static_cast<std::int64_t>(kWindow) > static_cast<std::int64_t>(around->size())) continue;
    if (!std::equal(chunk->begin() + static_cast<std::ptrdiff_t>(*window),
                    chunk->begin() + static_cast<std::ptrdiff_t>(*window + kWindow),
                    around->begin() + static_cast<std::ptrdiff_t>(from))) {
      continue;
    }
    if (found) return std::nullopt;  // two shifts agree: the window tells nothing
    found = lag;
  }
  if (!found) return std::nullopt;
  return asked + static_cast<double>(*found) / kRate;
}

}  // namespace vexorant::commands::transcription_core
