// The two file names a sidecar executable ships under.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::security {

// "ffmpeg-x86_64-unknown-linux-gnu": the name in the sidecar folders and in the manifest.
std::string suffixed_sidecar_name(std::string_view tool);
// "ffmpeg": the name an installed copy has next to the executable.
std::string plain_sidecar_name(std::string_view tool);

}  // namespace vexorant::security
