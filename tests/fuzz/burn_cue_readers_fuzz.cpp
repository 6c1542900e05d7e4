// libFuzzer target for the burn-in cue readers (SRT, WebVTT, ASS/SSA) and the ASS script
// made from their cues: any bytes give cues with sound times and a script, never a crash.
#include <string_view>

#include "commands/subtitle_burn/ass_script.hpp"
#include "commands/subtitle_burn/burn_cues.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace vexorant;
using namespace vexorant::commands::subtitle_burn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  static const model::BurnInStyle style = model::default_burn_in_style();
  for (const auto& cues : {read_srt_burn_cues(text), read_vtt_burn_cues(text), read_ass_cues(text)}) {
    fuzz::require_sound_times(cues);
    const std::string script = write_ass_script(cues, style, 1280, 720);
    fuzz::require(script.find("[Events]") != std::string::npos);
  }
  return 0;
}
