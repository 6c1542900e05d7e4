// Random version 4 UUIDs in their 36-character lower-case hyphenated form.
#pragma once

#include <expected>
#include <string>

namespace vexorant::utils {

// A new UUID, or the random source's failure.
std::expected<std::string, std::string> random_uuid();

}  // namespace vexorant::utils
