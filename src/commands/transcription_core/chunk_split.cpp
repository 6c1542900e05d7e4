// The ffmpeg copy of one chunk.
#include "commands/transcription_core/chunk_split.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/transcription_core/media_tool_paths.hpp"
#include "commands/transcription_core/temp_files.hpp"
#include "json/utf8.hpp"
#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core {

std::string chunk_file_extension(const std::filesystem::path& input) {
  // path::extension() keeps the dot and gives nothing for ".name" files; a bare trailing
  // dot gives no usable extension either.
  const std::string extension = input.filename().extension().string();
  if (extension.size() <= 1 || !json::utf8::is_valid(extension)) return "m4a";
  return extension.substr(1);
}

std::expected<std::filesystem::path, std::string> split_audio_chunk(const std::filesystem::path& input,
                                                                    const AudioChunk& chunk) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  auto id = new_temp_id();
  if (!id) return std::unexpected("ffmpeg chunk split failed: " + id.error());
  const std::filesystem::path output =
      temp_folder() / fmt::format("vexorant_transcribe_chunk_{}_{}.{}", chunk.index, *id, chunk_file_extension(input));
  if (auto reserved = reserve_temp_file(output); !reserved) {
    return std::unexpected("ffmpeg chunk split failed: " + reserved.error());
  }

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
                                        media_tool_path_argument(input.string()),
                                        "-c",
                                        "copy"};
  if (chunk_file_extension(input) == "mp3") {
    arguments.push_back("-write_xing");
    arguments.push_back("0");
  }
  arguments.push_back(media_tool_path_argument(output.string()));

  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  auto run =
      runtime::run_process(runtime::ProcessCommand{*ffmpeg, std::move(arguments), std::nullopt}, std::move(options));
  if (!run) {
    remove_quietly(output);
    return std::unexpected("ffmpeg chunk split failed: " + run.error());
  }
  if (!run->succeeded()) {
    remove_quietly(output);
    return std::unexpected(fmt::format("ffmpeg chunk {} split failed", chunk.index));
  }
  return output;
}

}  // namespace vexorant::commands::transcription_core
