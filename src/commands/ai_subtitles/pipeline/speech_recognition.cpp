// The speech stage: key, client, the concurrent chunk requests, the shift onto the whole
// timeline, and the verdict over all chunks.
#include "commands/ai_subtitles/pipeline/speech_recognition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/api_keys/api_key_read.hpp"
#include "commands/error_handling/error_text.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "commands/transcription_core/speech_failure.hpp"
#include "commands/transcription_core/speech_model.hpp"
#include "commands/transcription_core/transcription_config.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Caps how many missing ranges the failure text spells out; the others are only counted. With five
// wordless chunks it names three ranges and ends with " and 2 more chunks".
constexpr std::size_t kListedRanges = 3;

}  // namespace

// Each entry yields exactly one transcript, failed or not, because speech_verdict takes the number
// of transcripts as its total. Dropping failed entries here would make a partial result look
// complete.
std::pair<std::vector<ChunkTranscript>, std::vector<std::string>> assemble_chunk_transcripts(
    std::vector<transcription_core::ChunkTranscriptionEntry> entries,
    const std::vector<transcription_core::ChunkAudioFile>& chunks, const std::vector<ChunkAudioUri>& chunk_audio_uris) {
  std::map<std::uint64_t, std::string> uris;
  // Assigning through operator[] lets a later pair overwrite an earlier one; emplace would keep
  // the first.
  for (const auto& [index, uri] : chunk_audio_uris) uris[index] = uri;
  // Sorted before the loop so that the errors come out in chunk order too: if chunk 4's failure
  // stands before chunk 1's in the list, errors.front() is still chunk 1's, and that is the one
  // speech_verdict quotes.
  std::ranges::stable_sort(entries, {}, &transcription_core::ChunkTranscriptionEntry::chunk_index);

  std::vector<ChunkTranscript> transcripts;
  std::vector<std::string> errors;
  for (auto& entry : entries) {
    ChunkTranscript transcript;
    transcript.chunk_index = entry.chunk_index;
    // An entry whose index matches no planned chunk keeps this zero range and an offset of 0.
    transcript.chunk = transcription_core::AudioChunk{entry.chunk_index, 0.0, 0.0};
    double offset = 0.0;
    const auto planned = std::ranges::find(chunks, entry.chunk_index,
                                           [](const transcription_core::ChunkAudioFile& c) { return c.chunk.index; });
    if (planned != chunks.end()) {
      transcript.chunk = planned->chunk;
      offset = planned->timeline_offset();
    }
    if (const auto found = uris.find(entry.chunk_index); found != uris.end()) transcript.audio_uri = found->second;

    if (entry.outcome) {
      // A successful answer may lack either list, which then counts as empty. A chunk without
      // words adds nothing to the errors, yet speech_verdict still treats it as missing.
      transcript.segments = entry.outcome->segments.value_or(std::vector<model::WhisperSegment>{});
      transcript.words = entry.outcome->words.value_or(std::vector<model::WhisperWord>{});
      // Recognised times count from the start of the chunk's own audio. With an offset of 600 a
      // word at 2.5 lands at 602.5; both lists need the same shift, or segments and words would no
      // longer line up.
      transcription_core::move_onto_timeline(transcript.segments, offset);
      transcription_core::move_onto_timeline(transcript.words, offset);
      logger::debug(log_target, "[Sub:Transcribe] Chunk {} transcribed: {} segments, {} words, audio_uri={}",
                    entry.chunk_index + 1, transcript.segments.size(), transcript.words.size(),
                    transcript.audio_uri.has_value());
    } else {
      logger::error(log_target, "[Sub:Transcribe] Chunk {} failed: {}", entry.chunk_index + 1, entry.outcome.error());
      errors.push_back(entry.outcome.error());
    }
    transcripts.push_back(std::move(transcript));
  }
  std::ranges::stable_sort(transcripts, {}, &ChunkTranscript::chunk_index);
  return {std::move(transcripts), std::move(errors)};
}

// Words alone decide: a chunk that has segments but no words is missing, even when its request
// succeeded. Four transcripts of which one is wordless give 3/4 and therefore an error, not three
// usable chunks.
std::expected<std::vector<ChunkTranscript>, std::string> speech_verdict(std::vector<ChunkTranscript> transcripts,
                                                                        const std::vector<std::string>& errors) {
  const std::size_t total = transcripts.size();
  // These point into `transcripts`, so that vector must not grow, shrink or be moved from while
  // they are in use.
  std::vector<const ChunkTranscript*> missing;
  for (const auto& transcript : transcripts) {
    if (transcript.words.empty()) missing.push_back(&transcript);
  }
  const std::size_t succeeded = total - missing.size();
  // Tested before missing.empty(), because an empty transcript list has nothing missing either and
  // would otherwise pass as a success with 0/0 chunks.
  if (succeeded == 0) {
    // The errors can be empty here although nothing succeeded, when each request was answered but
    // brought no words; front() must not be called then.
    return std::unexpected(
        "Transcription failed: " +
        (errors.empty() ? std::string("Unknown error") : transcription_core::carried_speech_failure(errors.front())));
  }
  if (missing.empty()) {
    logger::info(log_target, "[Sub:Transcribe] Completed: {}/{} chunks successful", succeeded, total);
    return transcripts;
  }
  std::vector<std::string> ranges;
  for (std::size_t i = 0; i < missing.size() && i < kListedRanges; ++i) {
    ranges.push_back(error_handling::format_time_range(missing[i]->chunk.start, missing[i]->chunk.end));
  }
  std::string range_text = fmt::format("{}", fmt::join(ranges, ", "));
  if (missing.size() > kListedRanges) range_text += fmt::format(" and {} more chunks", missing.size() - kListedRanges);
  logger::error(log_target, "[Sub:Transcribe] Partial failure: {}/{} chunks successful, missing: {}", succeeded, total,
                range_text);
  return std::unexpected(fmt::format(
      "Partial transcription failed\nSucceeded: {}/{} chunks\nMissing time ranges: {}\nRetry the task to generate "
      "complete subtitles",
      succeeded, total, range_text));
}

// The key and the client are settled before any chunk is sent, so a setup problem ends the stage
// without a single request.
std::expected<std::vector<ChunkTranscript>, std::string> run_speech_recognition(
    const std::vector<transcription_core::ChunkAudioFile>& chunks, const std::vector<ChunkAudioUri>& chunk_audio_uris,
    const std::string& speech_model, subtask_run::SubtaskReporter& context, const PipelineServices& services) {
  const transcription_core::SpeechModelChoice choice = transcription_core::parse_speech_model(speech_model);
  logger::info(log_target, "[Sub:Transcribe] Starting speech recognition for {} chunks", chunks.size());

  auto key = api_keys::read_api_key(transcription_core::provider_key_name(choice));
  if (!key) return std::unexpected(transcription_core::missing_api_key_message(choice));
  auto client = transcription_core::build_speech_client();
  if (!client) return std::unexpected(std::move(client.error()));

  const transcription_core::TranscriptionConfig config{};
  // The client is shared and const because concurrent requests use the same one. The retry timing
  // gets only a bare pointer to the sleeper, which `services` has to keep alive during the call.
  auto entries = transcription_core::transcribe_chunks_concurrently(
      chunks, *key, choice, std::nullopt, std::nullopt, config,
      std::make_shared<const http::Client>(std::move(*client)), context,
      transcription_core::RetryTiming{services.sleeper.get(), services.clock});
  // After the join: chunks that a cancel ended are no failure of the speech service.
  if (context.is_cancel_requested()) return std::unexpected(std::string(utils::cancelled_error));
  auto [transcripts, errors] = assemble_chunk_transcripts(std::move(entries), chunks, chunk_audio_uris);
  return speech_verdict(std::move(transcripts), errors);
}

}  // namespace vexorant::commands::ai_subtitles
