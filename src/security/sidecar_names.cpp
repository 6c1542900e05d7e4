/*
 * Derives a tool's two file names; the suffixed one adds a hyphen and the build's target constant.
 */
#include "security/sidecar_names.hpp"

#include "security/build_keys.hpp"

namespace vexorant::security {

std::string suffixed_sidecar_name(std::string_view tool) {
  return std::string(tool) + "-" + std::string(build::sidecar_target);
}

std::string plain_sidecar_name(std::string_view tool) { return std::string(tool); }

}  // namespace vexorant::security
