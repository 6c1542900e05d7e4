// The ffmpeg copy of one chunk.
#include "commands/transcription_core/chunk_split.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "commands/transcription_core/chunk_audio_start.hpp"
#include "json/utf8.hpp"
#include "media/media_tool_paths.hpp"
#include "media/temp_files.hpp"
#include "runtime/parallel_indices.hpp"
#include "runtime/usable_cores.hpp"
#include "runtime/process.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core {

std::string chunk_file_extension(const std::filesystem::path& input) {
  // path::extension() keeps the dot and gives nothing for ".name" files; a bare trailing
  // dot gives no usable extension either.
  const std::string extension = input.filename().extension().string();
  if (extension.size() <= 1 || !json::utf8::is_valid(extension)) return "m4a";
  return extension.substr(1);
}

std::expected<utils::TempFile, std::string> split_audio_chunk(const std::filesystem::path& input,
                                                              const AudioChunk& chunk, std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  auto id = media::new_temp_id();
  if (!id) return std::unexpected("ffmpeg chunk split failed: " + id.error());
  auto output =
      utils::TempFile::create(media::temp_folder() / fmt::format("vexorant_transcribe_chunk_{}_{}.{}", chunk.index, *id,
                                                                 chunk_file_extension(input)));
  if (!output) return std::unexpected("ffmpeg chunk split failed: " + output.error());

  // A stream copy that runs to the end of an MP3 is written with an encoder-delay header
  // of 4096 samples where the source has 529: the last chunk would play about 0.22 s early
  // and lose its start. Without the header every chunk begins at its planned start within
  // one frame (at most 33 ms late, the source's own delay, on the first chunk).
  std::vector<std::string> arguments = {"-y",
                                        "-nostdin",
                                        "-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-ss",
                                        fmt::format("{:.3f}", chunk.start > 0.0 ? chunk.start : 0.0),
                                        "-to",
                                        fmt::format("{:.3f}", chunk.end),
                                        "-i",
                                        media::media_tool_path_argument(input.string()),
                                        "-c",
                                        "copy"};
  if (chunk_file_extension(input) == "mp3") {
    arguments.push_back("-write_xing");
    arguments.push_back("0");
  }
  arguments.push_back(media::media_tool_path_argument(output->path().string()));

  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.stop = std::move(stop);
  auto run =
      runtime::run_process(runtime::ProcessCommand{*ffmpeg, std::move(arguments), std::nullopt}, std::move(options));
  if (!run) return std::unexpected("ffmpeg chunk split failed: " + run.error());
  if (run->cancelled) return std::unexpected(std::string(utils::cancelled_error));
  if (!run->succeeded()) return std::unexpected(fmt::format("ffmpeg chunk {} split failed", chunk.index));
  return output;
}

std::expected<SplitChunks, std::string> split_audio_chunks(const std::filesystem::path& input,
                                                           const std::vector<AudioChunk>& plan, std::stop_token stop,
                                                           const std::function<void(std::size_t copied)>& on_copied) {
  std::vector<std::optional<std::expected<utils::TempFile, std::string>>> results(plan.size());
  std::vector<std::optional<double>> starts(plan.size());
  std::mutex guard;
  std::size_t copied = 0;
  bool failed = false;
  const auto copy = [&](std::size_t k) {
    {
      std::scoped_lock lock(guard);
      if (failed) return;
    }
    if (stop.stop_requested()) {
      std::scoped_lock lock(guard);
      results[k] = std::unexpected(std::string(utils::cancelled_error));
      failed = true;
      return;
    }
    auto result = split_audio_chunk(input, plan[k], stop);
    std::optional<double> audio_start;
    if (result) audio_start = measure_chunk_audio_start(input, result->path(), plan[k].start, stop);
    std::scoped_lock lock(guard);
    starts[k] = audio_start;
    failed = failed || !result;
    results[k] = std::move(result);
    if (results[k]->has_value() && on_copied) on_copied(++copied);
  };
  // A copier that could not be started fails the split; the files made go with `results`.
  if (auto copied_all = runtime::for_each_index_in_parallel(plan.size(), runtime::usable_cores(), copy); !copied_all) {
    return std::unexpected(std::move(copied_all.error()));
  }

  std::optional<std::string> error;
  for (auto& result : results) {
    if (result && !result->has_value() && !error) error = std::move(result->error());
  }
  // On failure the files already made go with `results`.
  if (error) return std::unexpected(std::move(*error));
  SplitChunks split;
  split.chunks.reserve(plan.size());
  split.files.reserve(plan.size());
  for (std::size_t k = 0; k < plan.size(); ++k) {
    split.chunks.push_back({(*results[k])->path(), plan[k], starts[k]});
    split.files.push_back(std::move(**results[k]));
  }
  return split;
}

}  // namespace vexorant::commands::transcription_core
