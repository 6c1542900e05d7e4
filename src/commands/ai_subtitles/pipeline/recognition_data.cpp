// Joining, line grouping and the intermediate files.
#include "commands/ai_subtitles/pipeline/recognition_data.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/segmentation/line_grouping.hpp"
#include "commands/subtask_run/text_files.hpp"
#include "commands/transcription_core/cjk_split.hpp"
#include "commands/transcription_core/transcription_writers.hpp"
#include "logger/log.hpp"
#include "media/temp_files.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Created by this run alone (nothing may be there already), readable by this user only.
std::expected<void, std::string> write_private(const std::filesystem::path& path, const std::string& content,
                                               RunTemporaries& temporaries) {
  auto reserved = utils::TempFile::create(path);
  if (!reserved) return std::unexpected(std::move(reserved.error()));
  temporaries.push_back(std::move(*reserved));
  return subtask_run::write_text_file(path, content);
}

}  // namespace

RecognitionData join_recognition_data(const std::vector<ChunkTranscript>& transcripts) {
  RecognitionData data;
  for (const ChunkTranscript& transcript : transcripts) {
    data.segments.insert(data.segments.end(), transcript.segments.begin(), transcript.segments.end());
    data.words.insert(data.words.end(), transcript.words.begin(), transcript.words.end());
  }
  logger::info(log_target, "[Sub:Pipeline] Speech recognition data ready");
  data.presegmented = segmentation::group_into_lines(data.words, segmentation::recognised_line_limits);
  logger::info(log_target, "[Sub:PreSegment] Subtitle segmentation complete");
  return data;
}

std::expected<void, std::string> write_intermediate_files(const RecognitionData& data, RunTemporaries& temporaries) {
  auto id = media::new_temp_id();
  if (!id) return std::unexpected("Failed to save transcription result: " + id.error());
  const std::filesystem::path folder = media::temp_folder();

  const nlohmann::json result = {
      {"pre_segmented", model::subtitle_segment_to_value(data.presegmented)},
      {"segments", model::subtitle_segment_to_value(
                       transcription_core::split_spaced_cjk_segments(subtitle_segments_of(data.segments)))},
      {"words", model::whisper_word_to_value(data.words)},
  };
  if (auto written = write_private(folder / fmt::format("vexorant_transcribe_{}.verbose.json", *id),
                                   result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), temporaries);
      !written) {
    return std::unexpected("Failed to save transcription result: " + written.error());
  }
  if (auto written = write_private(folder / fmt::format("vexorant_transcribe_{}.srt", *id),
                                   transcription_core::transcription_segments_to_srt(data.presegmented), temporaries);
      !written) {
    return std::unexpected("Failed to save SRT: " + written.error());
  }
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
