// The fixed settings of one transcription run, shared read-only by every step and chunk
// worker of the run. Nothing stored or sent changes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexorant::commands::transcription_core {

struct TranscriptionConfig {
  std::size_t max_concurrent = 3;  // chunk requests in flight; 0 counts as 1
  std::uint32_t chunk_duration_secs = 300;
  std::uint32_t chunk_overlap_secs = 0;
  float target_lufs = -23.0F;           // integrated loudness of the normalised audio
  float silence_threshold_db = -35.0F;  // noise floor of the silence detection
  float min_silence_secs = 0.3F;        // shortest silence that counts
  std::uint32_t max_retries = 3;        // repeats of one chunk request
  bool normalize_audio = true;          // loudness-normalising conversion, else plain extraction
  bool detect_silence = true;           // silence analysis before chunk planning
};

}  // namespace vexorant::commands::transcription_core
