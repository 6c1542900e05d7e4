// The subtitle filter probe: this ffmpeg's "-filters" listing, and the same listing with
// one or both subtitle filters taken out.
#include "commands/subtitle_burn/subtitle_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "burn_test_files.hpp"
#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::burn_log;

// Checks which subtitle filter is chosen from what ffmpeg lists. filters_listing() runs the real
// ffmpeg and without() cuts named rows from its output, so select_subtitle_filter() sees the true
// layout while the test decides which filters are present. The first test instead goes through
// probe_subtitle_filter(), which logs a line of its own before the choice. If ffmpeg is not found
// or cannot be run, filters_listing() records a failure and returns an empty string.
std::string filters_listing() {
  auto ffmpeg = utils::get_ffmpeg_path();
  EXPECT_TRUE(ffmpeg.has_value());
  if (!ffmpeg) return {};
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, {"-hide_banner", "-filters"}, std::nullopt});
  EXPECT_TRUE(run.has_value() && run->succeeded());
  return run ? run->stdout_text : std::string();
}

// The listing without the lines of the named filters (their name is the second column).
std::string without(const std::string& listing, const std::vector<std::string>& names) {
  std::istringstream in(listing);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    std::istringstream columns(line);
    std::string flags;
    std::string name;
    columns >> flags >> name;
    // The whole column is compared, so removing "ass" leaves ffmpeg's "bass" filter in the
    // listing. Lines with fewer than two words have an empty name and are kept.
    if (std::find(names.begin(), names.end(), name) == names.end()) kept += line + "\n";
  }
  return kept;
}

TEST(SubtitleFilterProbe, ThisFfmpegOffersTheSubtitlesFilter) {
  testing::clear_burn_log();
  EXPECT_EQ(probe_subtitle_filter(), SubtitleFilterKind::Subtitles);
  EXPECT_EQ(burn_log(), (std::vector<std::string>{"INFO [Sub:Burn] Probing subtitle filter capability",
                                                  "INFO [Sub:Burn] Subtitle filter selected capability=subtitles"}));
}

TEST(SubtitleFilterProbe, AssOnlyWhenSubtitlesIsMissingElseUnsupported) {
  const std::string listing = filters_listing();
  struct Case {
    std::vector<std::string> removed;
    std::expected<SubtitleFilterKind, std::string> kind;
    const char* log;
  };
  // Removing "ass" alone changes nothing, as "subtitles" is preferred whenever it is there.
  const Case cases[] = {
      {{"ass"}, SubtitleFilterKind::Subtitles, "INFO [Sub:Burn] Subtitle filter selected capability=subtitles"},
      {{"subtitles"}, SubtitleFilterKind::Ass, "INFO [Sub:Burn] Subtitle filter selected capability=ass"},
      {{"subtitles", "ass"},
       std::unexpected(std::string("SUBTITLE_BURN_UNSUPPORTED_FFMPEG: ffmpeg subtitle filters are unavailable")),
       "WARN [Sub:Burn] Subtitle filter probe failed error_code=SUBTITLE_BURN_UNSUPPORTED_FFMPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // Each case expects exactly one line, so those of the case before have to go first.
    testing::clear_burn_log();
    EXPECT_EQ(select_subtitle_filter(without(listing, c.removed)), c.kind);
    EXPECT_EQ(burn_log(), std::vector<std::string>{c.log});
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
