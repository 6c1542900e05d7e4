// The ASCII case helpers under the names the HTTP code uses.
#pragma once

#include <string>
#include <string_view>

#include "utils/ascii.hpp"

namespace vexorant::http {

using utils::ascii_lower;
inline std::string ascii_lower(std::string_view s) { return utils::to_ascii_lower(s); }
constexpr bool ascii_iequals(std::string_view a, std::string_view b) { return utils::equals_ignoring_ascii_case(a, b); }

}  // namespace vexorant::http
