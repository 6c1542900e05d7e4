// Telling a hardware encoder that cannot run on this machine at all (its driver, runtime
// library or device is missing, or this ffmpeg does not know the encoder) from one that
// failed for a reason that may pass (its options, the input, a busy device), from the
// lines ffmpeg writes to its standard error.
#pragma once

#include <string_view>

#include "commands/subtitle_burn/encoder_plan.hpp"

namespace vexorant::commands::subtitle_burn {

// Whether one standard-error line of an attempt with `encoder` of `family` says the family
// lacks its device here. Always false for the software family.
bool reports_missing_device(std::string_view line, BurnEncoderFamily family, std::string_view encoder);

}  // namespace vexorant::commands::subtitle_burn
