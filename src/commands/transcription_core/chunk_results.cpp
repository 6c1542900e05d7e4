// Collecting chunk replies.
#include "commands/transcription_core/chunk_results.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/word_grouping.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// Matches by the planned index, not by position, so the files may come in any order; null means no
// file has that index.
const ChunkAudioFile* find_chunk(const std::vector<ChunkAudioFile>& files, std::size_t index) {
  for (const ChunkAudioFile& file : files) {
    if (file.chunk.index == index) return &file;
  }
  return nullptr;
}

// The reply's times count from the beginning of the chunk's file, so they are moved by
// timeline_offset, which is taken from the file and not from the planned start.
ChunkTranscript on_audio_timeline(const model::WhisperVerboseJson& reply, const ChunkAudioFile& file) {
  const AudioChunk& chunk = file.chunk;
  const double offset = file.timeline_offset();
  ChunkTranscript transcript{
      {}, chunk.index, chunk.start, chunk.end, reply.words.value_or(std::vector<model::WhisperWord>{})};
  // Words are moved before segments are built from them, so those segments need no move of their
  // own. With an offset of 590 s, a word at 2 s lands at 592 s, and a second move would put its
  // segment at 1182 s.
  move_onto_timeline(transcript.words, offset);
  // An empty segment list counts as a missing one.
  if (reply.segments && !reply.segments->empty()) {
    transcript.segments = *reply.segments;
    move_onto_timeline(transcript.segments, offset);
  } else if (!transcript.words.empty()) {
    transcript.segments = transcription_group_words(transcript.words);
  } else if (reply.text) {
    // The planned start and end are already on the audio's timeline and take no offset.
    transcript.segments.push_back(model::WhisperSegment{chunk.start, chunk.end, *reply.text});
  }
  return transcript;
}

}  // namespace

CollectedChunks collect_chunk_transcripts(const std::vector<ChunkTranscriptionEntry>& entries,
                                          const std::vector<ChunkAudioFile>& files) {
  CollectedChunks collected;
  for (const ChunkTranscriptionEntry& entry : entries) {
    const ChunkAudioFile* chunk = find_chunk(files, entry.chunk_index);
    // Checked before the file lookup's result, so a failure is recorded even if no file matches.
    if (!entry.outcome) {
      logger::error(log_target, "[Transcribe] Chunk {} failed: {}", entry.chunk_index, entry.outcome.error());
      collected.failed_indexes.push_back(entry.chunk_index);
      continue;
    }
    if (chunk == nullptr) continue;  // every entry comes from the plan
    const model::WhisperVerboseJson& reply = *entry.outcome;
    collected.transcripts.push_back(on_audio_timeline(reply, *chunk));
    // Texts are joined in the order of the entries without removing overlaps, so speech shared by
    // two chunks can appear twice here, unlike in the merged transcript.
    if (reply.text) collected.full_text += *reply.text + " ";
  }
  if (!collected.failed_indexes.empty()) {
    logger::warn(log_target, "[Transcribe] {} chunks failed: [{}]", collected.failed_indexes.size(),
                 fmt::join(collected.failed_indexes, ", "));
  }
  return collected;
}

}  // namespace vexorant::commands::transcription_core
