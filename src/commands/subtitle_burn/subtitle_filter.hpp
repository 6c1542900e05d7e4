// The ffmpeg filter that draws the subtitles: "subtitles" when this ffmpeg build has it,
// else "ass"; and the "-vf" text, which names only the overlay folder's fixed relative
// entries, so that no user path ever needs escaping inside a filter argument.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitle_burn {

enum class SubtitleFilterKind { Subtitles, Ass };

// "subtitles=filename=subtitle.ass" or "ass=filename=subtitle.ass", with
// ":fontsdir=fonts" when the overlay holds a fonts folder.
std::string build_subtitle_filter(SubtitleFilterKind kind, bool has_fonts_dir);

// Runs "ffmpeg -hide_banner -filters" of the bundled ffmpeg and picks the filter from its
// listing.
std::expected<SubtitleFilterKind, std::string> probe_subtitle_filter();
// The same with this ffmpeg; the filter it has is learned once per process (a failed probe
// is not kept, so the next run probes again).
std::expected<SubtitleFilterKind, std::string> probe_subtitle_filter(const std::string& ffmpeg,
                                                                     std::stop_token stop = {});

// The choice from a listing (standard output, a line feed, standard error), logged;
// neither filter is "SUBTITLE_BURN_UNSUPPORTED_FFMPEG: ffmpeg subtitle filters are unavailable".
std::expected<SubtitleFilterKind, std::string> select_subtitle_filter(std::string_view listing);

}  // namespace vexorant::commands::subtitle_burn
