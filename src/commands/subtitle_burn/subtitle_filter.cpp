// The subtitle filter text and the filter probe.
#include "commands/subtitle_burn/subtitle_filter.hpp"

#include "commands/error_handling/burn_error_codes.hpp"
#include "commands/subtitle_burn/encoder_plan.hpp"
#include "commands/subtitle_burn/ffmpeg_facts.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_failure.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn {

// Composes the filter argument and finds out which subtitle filter an ffmpeg binary offers. A
// probe looks in a cache shared by the whole process, then runs the binary, passes its output to
// select_subtitle_filter and stores the kind only on success. The names in the filter text are
// relative, so ffmpeg has to run with the overlay folder as its working directory.
std::string build_subtitle_filter(SubtitleFilterKind kind, bool has_fonts_dir) {
  std::string filter =
      kind == SubtitleFilterKind::Subtitles ? "subtitles=filename=subtitle.ass" : "ass=filename=subtitle.ass";
  if (has_fonts_dir) filter += ":fontsdir=fonts";
  return filter;
}

std::expected<SubtitleFilterKind, std::string> select_subtitle_filter(std::string_view listing) {
  if (ffmpeg_lists_name(listing, "subtitles")) {
    logger::info(log_target, "[Sub:Burn] Subtitle filter selected capability=subtitles");
    return SubtitleFilterKind::Subtitles;
  }
  if (ffmpeg_lists_name(listing, "ass")) {
    logger::info(log_target, "[Sub:Burn] Subtitle filter selected capability=ass");
    return SubtitleFilterKind::Ass;
  }
  logger::warn(log_target, "[Sub:Burn] Subtitle filter probe failed error_code={}",
               error_handling::burn_unsupported_ffmpeg_code);
  return std::unexpected(std::string(error_handling::burn_unsupported_ffmpeg_error));
}

// This form passes no stop token, and a default one can never be signalled, so the probe cannot be
// cancelled through it.
std::expected<SubtitleFilterKind, std::string> probe_subtitle_filter() {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  return probe_subtitle_filter(*ffmpeg);
}

std::expected<SubtitleFilterKind, std::string> probe_subtitle_filter(const std::string& ffmpeg, std::stop_token stop) {
  // No lock is held here between the lookup and `keep`, so two first callers may both run ffmpeg.
  static PerFfmpegCache<SubtitleFilterKind> known_filters;
  if (const auto known = known_filters.find(ffmpeg)) {
    logger::debug(log_target, "[Sub:Burn] Subtitle filter cache hit: capability={}",
                  *known == SubtitleFilterKind::Subtitles ? "subtitles" : "ass");
    return *known;
  }
  logger::info(log_target, "[Sub:Burn] Probing subtitle filter capability");
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, {"-hide_banner", "-filters"}, std::nullopt},
                                  runtime::ProcessOptions{.stop = std::move(stop)});
  if (!run) return std::unexpected("Subtitle burn-in failed: ffmpeg could not be started: " + run.error());
  // A run that started but did not succeed is reported before its output is read, so a listing cut
  // short is not mistaken for a build without the filters.
  if (!run->succeeded()) {
    return std::unexpected(utils::describe_binary_failure("subtitle filter probe", run->exit_code, run->stderr_text));
  }
  // Both streams are searched as one text; the line feed keeps the last word of the first from
  // joining the first word of the second.
  auto kind =
      select_subtitle_filter(json::utf8::repaired(run->stdout_text) + "\n" + json::utf8::repaired(run->stderr_text));
  if (kind) known_filters.keep(ffmpeg, *kind);
  return kind;
}

}  // namespace vexorant::commands::subtitle_burn
