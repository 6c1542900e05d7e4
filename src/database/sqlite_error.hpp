// The error text of a failed SQLite call, shared by the connection and statement code.
#pragma once

#include <sqlite3.h>

#include <string>

#include <fmt/format.h>

namespace vexorant::database::detail {

// SQLite's own message for the connection's last failure, with the extended result
// code, e.g. "file is not a database (code 26)". Falls back to the code's generic text
// when there is no connection to ask.
inline std::string sqlite_error(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  return fmt::format("{} (code {})", message != nullptr ? message : "unknown error", code);
}

}  // namespace vexorant::database::detail
