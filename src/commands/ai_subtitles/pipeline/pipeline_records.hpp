// The records that the stages of one transcribe-and-refine run hand each other: the
// recognised chunks, the chunks uploaded to the Gemini file store, and the four values
// the audio pre-analysis settles for refinement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/transcription_core/chunk_plan.hpp"
#include "model/glossary.hpp"
#include "model/pre_analysis.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::ai_subtitles {

// One recognised chunk; its times lie on the timeline of the whole converted audio.
struct ChunkTranscript {
  std::size_t chunk_index = 0;
  transcription_core::AudioChunk chunk;
  std::vector<model::WhisperSegment> segments;
  std::vector<model::WhisperWord> words;
  std::optional<std::string> audio_uri;  // the chunk's Gemini file, when it was uploaded
  bool operator==(const ChunkTranscript&) const = default;
};

// One chunk file in the Gemini file store.
struct UploadedFile {
  std::filesystem::path path;  // the local chunk file, removed by the run's clean-up
  std::string uri;
  std::uint64_t chunk_index = 0;
  std::int64_t uploaded_at = 0;  // Unix seconds when the record was made
  double duration = 0.0;         // seconds
  transcription_core::AudioChunk chunk;
  bool operator==(const UploadedFile&) const = default;
};

// What refinement learns from the pre-analysis (or the defaults without one).
struct AnalysisValues {
  std::vector<model::GlossaryItem> glossary;
  std::vector<model::SpeakerProfile> speakers;
  std::string language;
  std::optional<model::ContentSummary> content_summary;
  bool operator==(const AnalysisValues&) const = default;
};

// The recognised segments as subtitle segments (start, end, text).
std::vector<model::SubtitleSegment> subtitle_segments_of(const std::vector<model::WhisperSegment>& segments);

}  // namespace vexorant::commands::ai_subtitles
