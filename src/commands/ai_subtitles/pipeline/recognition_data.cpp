// Merging, the chunks' shares, line grouping and the intermediate files.
#include "commands/ai_subtitles/pipeline/recognition_data.hpp"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "commands/ai_subtitles/pipeline/segments_at_joins.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/segmentation/line_grouping.hpp"
#include "commands/subtask_run/text_files.hpp"
#include "commands/transcription_core/chunk_merge.hpp"
#include "commands/transcription_core/cjk_split.hpp"
#include "commands/transcription_core/transcription_config.hpp"
#include "commands/transcription_core/transcription_writers.hpp"
#include "logger/log.hpp"
#include "media/temp_files.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Created by this run alone (nothing may be there already), readable by this user only.
std::expected<void, std::string> write_private(const std::filesystem::path& path, const std::string& content,
                                               RunTemporaries& temporaries) {
  // The file is reserved and handed to the run's list before the text is written, so a write that
  // fails halfway still leaves its file with an owner that can remove it.
  auto reserved = utils::TempFile::create(path);
  if (!reserved) return std::unexpected(std::move(reserved.error()));
  temporaries.push_back(std::move(*reserved));
  return subtask_run::write_text_file(path, content);
}

// The items whose start lies in [from, to).
template <class Timed>
std::vector<Timed> starting_within(const std::vector<Timed>& items, double from, double to) {
  std::vector<Timed> out;
  for (const Timed& item : items) {
    if (item.start >= from && item.start < to) out.push_back(item);
  }
  return out;
}

}  // namespace

std::expected<RecognitionData, std::string> join_recognition_data(std::vector<ChunkTranscript> transcripts) {
  // The order by start is what the rest relies on: the joins come out ascending, as the binary
  // search in end_segments_at_joins needs, and the next element is the next chunk in time.
  std::ranges::stable_sort(transcripts, {}, [](const ChunkTranscript& t) { return t.chunk.start; });
  std::vector<transcription_core::ChunkTranscript> recognised;
  recognised.reserve(transcripts.size());
  std::vector<double> joins;
  for (const ChunkTranscript& transcript : transcripts) {
    // Segments and words are copied here, because the transcripts are used again below to carry
    // each chunk's share.
    recognised.push_back({transcript.segments, transcript.chunk_index, transcript.chunk.start, transcript.chunk.end,
                          transcript.words});
    // Each chunk start but the first is a join: chunks starting at 0, 600 and 1200 give the joins
    // 600 and 1200.
    if (&transcript != &transcripts.front()) joins.push_back(transcript.chunk.start);
  }
  const transcription_core::TranscriptionConfig config{};
  transcription_core::MergedTranscript merged = transcription_core::merge_chunk_transcripts(
      std::move(recognised), static_cast<double>(config.chunk_overlap_secs));
  // This has to run before the words are moved into the result, since the words before a join
  // decide what text a crossing segment keeps.
  auto segments = end_segments_at_joins(std::move(merged.segments), merged.words, joins);
  if (!segments) return std::unexpected(std::move(segments.error()));

  RecognitionData data;
  data.segments = std::move(*segments);
  data.words = std::move(merged.words);
  for (std::size_t k = 0; k < transcripts.size(); ++k) {
    ChunkTranscript& share = transcripts[k];
    // The outer shares are open-ended, so an item before the first start or past the last chunk's
    // end still finds a chunk. With starts 0, 600 and 1200, an item starting at 599.9 goes to the
    // first share and one at exactly 600 to the second; none lands in two.
    const double from = k == 0 ? -std::numeric_limits<double>::infinity() : share.chunk.start;
    const double to = k + 1 < transcripts.size() ? transcripts[k + 1].chunk.start
                                                  : std::numeric_limits<double>::infinity();
    // Only the segments and words are replaced; the chunk's index, span and other fields stay as
    // they came in.
    share.segments = starting_within(data.segments, from, to);
    share.words = starting_within(data.words, from, to);
  }
  // Moved after the loop, which still reads the following chunk's start through this vector.
  data.chunks = std::move(transcripts);
  logger::info(log_target, "[Sub:Pipeline] Speech recognition data ready");
  data.presegmented = segmentation::group_into_lines(data.words, segmentation::recognised_line_limits);
  logger::info(log_target, "[Sub:PreSegment] Subtitle segmentation complete");
  return data;
}

std::expected<void, std::string> write_intermediate_files(const RecognitionData& data, RunTemporaries& temporaries) {
  // One id serves both files, so the JSON and the SRT of a run can be matched by name.
  auto id = media::new_temp_id();
  if (!id) return std::unexpected("Failed to save transcription result: " + id.error());
  const std::filesystem::path folder = media::temp_folder();

  const nlohmann::json result = {
      {"pre_segmented", model::subtitle_segment_to_value(data.presegmented)},
      {"segments", model::subtitle_segment_to_value(
                       transcription_core::split_spaced_cjk_segments(subtitle_segments_of(data.segments)))},
      {"words", model::whisper_word_to_value(data.words)},
  };
  // The replace handler substitutes malformed UTF-8 in recognised text, where the default handler
  // would throw. The false before it leaves non-ASCII characters unescaped.
  if (auto written = write_private(folder / fmt::format("vexorant_transcribe_{}.verbose.json", *id),
                                   result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), temporaries);
      !written) {
    return std::unexpected("Failed to save transcription result: " + written.error());
  }
  // Uses the same lines as "pre_segmented" above. If this write fails, the JSON file stays in the
  // caller's list for later removal.
  if (auto written = write_private(folder / fmt::format("vexorant_transcribe_{}.srt", *id),
                                   transcription_core::transcription_segments_to_srt(data.presegmented), temporaries);
      !written) {
    return std::unexpected("Failed to save SRT: " + written.error());
  }
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
