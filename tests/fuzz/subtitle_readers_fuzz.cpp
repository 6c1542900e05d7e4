// libFuzzer target for the general subtitle readers (SRT, WebVTT, ASS/SSA): any bytes
// give a cue list without crashing, every cue has sound times, and SRT and WebVTT
// written from those cues read back to the same cues. The round trip is asked of UTF-8
// input only: subtitle files are read as UTF-8 text, and a file that is not never reaches
// the readers. ASS text may hold "<" and ">", which SRT and WebVTT cannot carry (their
// readers take them for markup), so the round trip starts from the cue texts as those
// readers would hold them, and from the cues whose times can be written.
#include <string>
#include <string_view>

#include "commands/subtitles/subtitle_readers.hpp"
#include "commands/subtitles/subtitle_text.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/utf8.hpp"

namespace {

using namespace vexorant;
using namespace vexorant::commands::subtitles;

// Times are written in whole milliseconds from zero, so a cue that ends at or before 0 s,
// or lasts less than a millisecond, is written with an end not after its start, which
// no reader takes for a cue.
bool times_survive_writing(const model::SubtitleSegment& cue) {
  const std::vector<model::SubtitleSegment> alone{{cue.start, cue.end, "x"}};
  return parse_srt_cues(segments_to_srt(alone)).size() == 1;
}

std::vector<model::SubtitleSegment> as_srt_or_vtt_would_hold(const std::vector<model::SubtitleSegment>& read) {
  std::vector<model::SubtitleSegment> cues;
  for (const auto& cue : read) {
    std::string text = strip_cue_markup(cue.text);
    if (!text.empty() && times_survive_writing(cue)) cues.push_back({cue.start, cue.end, std::move(text)});
  }
  return cues;
}

// The writers keep milliseconds; compare what a second write gives, which is stable.
void require_round_trip(const std::vector<model::SubtitleSegment>& read) {
  const auto cues = as_srt_or_vtt_would_hold(read);
  const std::string srt = segments_to_srt(cues);
  const auto srt_again = parse_srt_cues(srt);
  fuzz::require(srt_again.size() == cues.size());
  fuzz::require(segments_to_srt(srt_again) == srt);

  const std::string vtt = segments_to_vtt(cues);
  const auto vtt_again = parse_vtt_cues(vtt);
  fuzz::require(vtt_again.size() == cues.size());
  fuzz::require(segments_to_vtt(vtt_again) == vtt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const bool readable = json::utf8::is_valid(text);
  for (const auto& cues : {parse_srt_cues(text), parse_vtt_cues(text), parse_ass_events(text)}) {
    fuzz::require_sound_times(cues);
    if (readable) require_round_trip(cues);
  }
  (void)parse_subtitle_file(text, "input.ssa");
  return 0;
}
