// Telling a hardware encoder that cannot run on this machine at all (its driver, runtime
// library or device is missing, or this ffmpeg does not know the encoder) from one that
// failed for a reason that may pass (its options, the input, a busy device): before an
// attempt, from the device nodes the encoder needs; after one, from the lines ffmpeg
// writes to its standard error.
#pragma once

#include <filesystem>
#include <string_view>

#include "commands/subtitle_burn/encoder_plan.hpp"

namespace vexorant::commands::subtitle_burn {

// Whether one standard-error line of an attempt with `encoder` of `family` says the family
// lacks its device here. Always false for the software family.
bool reports_missing_device(std::string_view line, BurnEncoderFamily family, std::string_view encoder);

// Whether the device nodes that the family's encoder opens are in the device folder `dev`:
// the NVIDIA control node and one GPU node for Nvenc, a DRM render node for Qsv and Amf.
// Without them ffmpeg can only fail, so no attempt needs to find that out. Always true
// for the software family, and for VideoToolbox, which has no device node.
bool has_device_nodes(BurnEncoderFamily family, const std::filesystem::path& dev);

}  // namespace vexorant::commands::subtitle_burn
