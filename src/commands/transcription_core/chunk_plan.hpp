// Where the pieces of a long recording begin and end: cuts moved to the middle of a
// nearby quiet range, a short remainder joined to the last piece, and later pieces
// starting at a quiet point just before the previous cut.
#pragma once

#include <cstddef>
#include <vector>

#include "commands/transcription_core/silence_detection.hpp"
#include "commands/transcription_core/transcription_config.hpp"

namespace vexorant::commands::transcription_core {

struct AudioChunk {
  std::size_t index = 0;  // from 0, in plan order
  double start = 0.0;     // seconds in the prepared audio file
  double end = 0.0;
  bool operator==(const AudioChunk&) const = default;
};

// Never fails. Audio no longer than one piece
// (plus the overlap) is one piece; a duration that is not a number or infinite, or a
// piece length of 0, gives no piece.
std::vector<AudioChunk> plan_audio_chunks(double duration, const std::vector<SilenceRange>& silences,
                                          const TranscriptionConfig& config);

}  // namespace vexorant::commands::transcription_core
