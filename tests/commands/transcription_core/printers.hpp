// Readable forms of the transcription records in test failure messages (found by
// GoogleTest through argument-dependent lookup).
#pragma once

#include <ostream>

#include "commands/transcription_core/chunk_plan.hpp"
#include "commands/transcription_core/silence_detection.hpp"

namespace vexorant::commands::transcription_core {

inline void PrintTo(const SilenceRange& range, std::ostream* out) {
  *out << "{" << range.start << ", " << range.end << "}";
}

inline void PrintTo(const AudioChunk& chunk, std::ostream* out) {
  *out << "{#" << chunk.index << " " << chunk.start << "-" << chunk.end << "}";
}

}  // namespace vexorant::commands::transcription_core
