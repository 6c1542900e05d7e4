// Whether a failed statement met the database held by another connection past SQLite's
// busy wait: a write that may well succeed once that connection lets go, unlike a broken
// file, a full disk or a refused constraint, which another try would only repeat.
#pragma once

#include <string_view>

namespace vexorant::database {

// Reads the "(code N)" that every failure text of this module ends with: SQLITE_BUSY and
// SQLITE_LOCKED, with any of their extended codes.
bool is_busy_error(std::string_view error);

}  // namespace vexorant::database
