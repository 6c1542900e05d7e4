// Where a chunk file's sound really begins on the timeline of the audio it was copied
// from. A stream copy cannot start between two coded frames: it starts at the frame at or
// before the asked start, and the copy plays that frame's decoder priming as sound, so a
// chunk of a 16 kHz MP3 begins up to 36 ms before its planned start and its words, moved
// by the planned start, would land that much late. The planned start stays the chunk's
// place in the plan; this is only the offset of its times.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

namespace vexorant::commands::transcription_core {

// The source time of the chunk's first decoded sample, found by decoding the chunk's
// first second and the source around the planned start and matching the two sample for
// sample: past its first frames a copied stream decodes to exactly the source's samples.
// None when no exact match is found (silence throughout, another sample rate, a failed
// decode): the caller keeps the planned start.
std::optional<double> measure_chunk_audio_start(const std::filesystem::path& source,
                                                const std::filesystem::path& chunk_file, double planned_start,
                                                std::stop_token stop = {});

}  // namespace vexorant::commands::transcription_core
