// The cue preview: the file is read once, then its extension picks the reader.
#include "commands/subtitle_burn/cue_preview.hpp"

#include <string>
#include <utility>

#include "commands/error_handling/burn_error_codes.hpp"
#include "commands/subtitle_burn/blocking_files.hpp"
#include "commands/subtitle_burn/burn_cues.hpp"
#include "commands/subtitle_burn/file_extension.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

using Reply = json::ApiResponse<model::LoadSubtitleBurnCuesResponse>;

// Takes the real reason as `detail` for the log, so each early return below can name its own cause
// while the caller sees one code and message.
Reply failed(std::string_view detail) {
  logger::warn(log_target, "[Sub:Burn] Failed to load subtitle cues: {}", detail);
  return Reply::failure(std::string(error_handling::burn_cues_failed_code), "Subtitle cues could not be loaded");
}

}  // namespace

Reply load_subtitle_burn_cues(const model::LoadSubtitleBurnCuesRequest& req) {
  if (!is_existing_file(req.subtitle_path)) return failed("Subtitle file is unavailable");
  // A path without a usable extension becomes "" here, matches no branch below and ends as an
  // unsupported format.
  const std::string format = lowered_file_extension(req.subtitle_path).value_or("");
  std::optional<std::string> text = read_utf8_file(req.subtitle_path);
  if (!text) return failed("Failed to read subtitle file");

  model::LoadSubtitleBurnCuesResponse data;
  if (format == "srt") {
    data.cues = read_srt_burn_cues(*text);
  } else if (format == "vtt") {
    data.cues = read_vtt_burn_cues(*text);
  } else if (format == "ass" || format == "ssa") {
    // The cues must be read before the text is moved into `ass_content` below; after the move
    // `text` no longer holds the script.
    data.cues = read_ass_cues(*text);
    data.styled = true;
    data.ass_content = std::move(*text);
  } else {
    return failed("Unsupported subtitle format");
  }
  // This is the lowered extension, not the reader's name: "A.SSA" is reported as "ssa" although it
  // shares the reader of "ass".
  data.format = format;
  return Reply::ok(std::move(data));
}

}  // namespace vexorant::commands::subtitle_burn
