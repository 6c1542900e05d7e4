// The busy test over a failure's code.
#include "database/busy_error.hpp"

#include <sqlite3.h>

#include <charconv>

namespace vexorant::database {

// Parses the number in a failure text's closing parentheses and tests it against two SQLite codes;
// text of any other shape counts as not busy.
bool is_busy_error(std::string_view error) {
  constexpr std::string_view kOpen = "(code ";
  const std::size_t open = error.rfind(kOpen);
  if (open == std::string_view::npos || !error.ends_with(')')) return false;
  const std::string_view digits = error.substr(open + kOpen.size(), error.size() - 1 - open - kOpen.size());
  int code = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (failure != std::errc() || end != digits.data() + digits.size()) return false;
  // Extended codes keep the primary one in the low byte: 261 gives 5, SQLITE_BUSY.
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace vexorant::database
