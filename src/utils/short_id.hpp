// The short form of an id that log lines carry: task groups, subtasks and uploads are
// told apart by their first characters, which keeps a line readable.
#pragma once

#include <string_view>

#include "utils/unicode_text.hpp"

namespace vexorant::utils {

// The first 8 characters of an id (the whole id when it is shorter). Counted in
// characters, so that an id that is not plain ASCII is never cut inside a character.
inline std::string_view short_id(std::string_view id) { return first_characters(id, 8); }

}  // namespace vexorant::utils
