// Copying one planned piece out of the prepared audio file, without re-encoding.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/transcription_core/chunk_plan.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::transcription_core {

// The audio file of one piece and the piece itself; a run transcribes a list of them in
// plan order.
struct ChunkAudioFile {
  std::filesystem::path path;
  AudioChunk chunk;
  // Where the file's sound begins on the timeline of the whole audio, when it was
  // measured; else the chunk's planned start holds.
  std::optional<double> audio_start;

  // The offset that moves the times heard in this file onto the whole audio's timeline.
  double timeline_offset() const { return audio_start.value_or(chunk.start); }
};

// Times heard in a chunk file moved by its offset. A copy from the very start plays the
// encoder's priming before the audio's own first sample, so a time heard there would
// fall before the audio begins: it is the audio's start instead.
template <class Timed>
void move_onto_timeline(std::vector<Timed>& items, double offset) {
  const auto moved = [offset](double time) {
    const double on_timeline = time + offset;
    return on_timeline < 0.0 && time >= 0.0 ? 0.0 : on_timeline;
  };
  for (Timed& item : items) {
    item.start = moved(item.start);
    item.end = moved(item.end);
  }
}

// The chunk files of a split and their owners: the files go when `files` does.
struct SplitChunks {
  std::vector<ChunkAudioFile> chunks;
  std::vector<utils::TempFile> files;  // one per chunk, in plan order
};

// The new file "vexorant_transcribe_chunk_<index>_<uuid>.<ext>" in the temporary folder,
// with the input's extension (else "m4a"), owned by the caller. Fails with the sidecar
// lookup's text, "ffmpeg chunk split failed: <why>" when ffmpeg cannot run, or "ffmpeg
// chunk <index> split failed" when it exits unsuccessfully, "Cancelled" when `stop` ended
// it (ffmpeg is killed at once, however long it has been silent); nothing is left behind then.
std::expected<utils::TempFile, std::string> split_audio_chunk(const std::filesystem::path& input,
                                                              const AudioChunk& chunk, std::stop_token stop = {});

// Every chunk of the plan copied out as `split_audio_chunk` does, several at a time:
// starting ffmpeg is most of a copy's cost. Each file's `audio_start` is measured.
// `on_copied` is told how many are done after each copy, one call at a time. A stop request
// before or during a copy ends the call with "Cancelled". On failure the first failing chunk in plan order is told and every file
// already made is removed.
std::expected<SplitChunks, std::string> split_audio_chunks(
    const std::filesystem::path& input, const std::vector<AudioChunk>& plan, std::stop_token stop,
    const std::function<void(std::size_t copied)>& on_copied = {});

// The extension a chunk file of `input` takes.
std::string chunk_file_extension(const std::filesystem::path& input);

}  // namespace vexorant::commands::transcription_core
