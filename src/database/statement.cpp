// Binding, stepping and strict column reads of a prepared statement.
#include "database/statement.hpp"

#include <sqlite3.h>

#include <utility>

#include <fmt/format.h>

#include "database/sqlite_error.hpp"

namespace vexorant::database {
namespace {

// Words for the readers' error messages. SQLite has five storage classes, so the default branch is
// SQLITE_NULL: a plain read of a NULL column ends in "expected TEXT, found NULL".
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    // `low` and `high` bound the second byte alone, and the narrowed cases are what keep bad forms
    // out. E0 80 80 fails because 80 is below A0 (overlong), ED A0 80 because A0 is above 9F
    // (surrogate U+D800), and F4 90 80 80 because 90 is above 8F (beyond U+10FFFF).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Leads that can start nothing: stray continuation bytes 80 to BF, C0 and C1, which could
      // only spell overlong ASCII, and F5 upwards.
      return false;
    }
    // Must come before the reads of p[1] and later bytes: a sequence cut off by the end of the
    // text is refused here instead of being read past the end.
    if (end - p < length) {
      return false;
    }
    if (p[1] < low || p[1] > high) {
      return false;
    }
    for (int i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) {
        return false;
      }
    }
    p += length;
  }
  return true;
}

}  // namespace

// The source is left with a null handle, which sqlite3_finalize ignores, so the prepared statement
// is finalized once.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), has_row_(std::exchange(other.has_row_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would finalize the very handle it goes on to keep.
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    has_row_ = std::exchange(other.has_row_, false);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// Like the other binds, this fails with SQLITE_MISUSE on a statement that was stepped and not
// reset since, so call reset() before binding again.
std::expected<void, std::string> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(statement_, index);
  if (rc != SQLITE_OK) {
    return std::unexpected(detail::sqlite_error(sqlite3_db_handle(statement_), rc));
  }
  return {};
}

std::expected<void, std::string> Statement::bind_integer(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_, index, value);
  if (rc != SQLITE_OK) {
    return std::unexpected(detail::sqlite_error(sqlite3_db_handle(statement_), rc));
  }
  return {};
}

std::expected<void, std::string> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may die before
  // step(). The explicit size means the view needs no terminating NUL.
  const int rc = sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) {
    return std::unexpected(detail::sqlite_error(sqlite3_db_handle(statement_), rc));
  }
  return {};
}

std::expected<bool, std::string> Statement::step() {
  const int rc = sqlite3_step(statement_);
  // Set before the result is judged, so after the last row or an error the column reads refuse
  // with "no row to read".
  has_row_ = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
    return has_row_;
  }
  // Taken before the reset, since later calls on the connection may replace its message.
  std::string error = detail::sqlite_error(sqlite3_db_handle(statement_), rc);
  // A failed statement must be reset before it can run again or leave its connection.
  sqlite3_reset(statement_);
  return std::unexpected(std::move(error));
}

// sqlite3_reset alone keeps the bound values, hence the second call. Its return code is dropped
// because it only repeats the last step's failure, which step() has already returned.
void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  has_row_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(statement_); }

// Compares names exactly, case included, and gives the first match when two columns share a name.
// It needs no current row.
std::expected<int, std::string> Statement::column_index(std::string_view name) const {
  const int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(statement_, i);
    if (column != nullptr && name == column) {
      return i;
    }
  }
  return std::unexpected(fmt::format("no column named \"{}\"", name));
}

// The gate for the reads: SQLite leaves column access undefined without a current row or with an
// index out of range, so both are ruled out before the value is touched. With 3 columns, 0 to 2
// pass.
std::expected<bool, std::string> Statement::is_null(int index) const {
  if (!has_row_) {
    return std::unexpected(fmt::format("no row to read column {} from", index));
  }
  const int count = sqlite3_column_count(statement_);
  if (index < 0 || index >= count) {
    return std::unexpected(fmt::format("column index {} is out of range ({} columns)", index, count));
  }
  return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

std::expected<std::int64_t, std::string> Statement::read_integer(int index) const {
  // Called for its checks alone; a NULL passes here and is refused by the type test below.
  if (auto checked = is_null(index); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const int type = sqlite3_column_type(statement_, index);
  if (type != SQLITE_INTEGER) {
    return std::unexpected(fmt::format("column \"{}\": expected INTEGER, found {}",
                                       sqlite3_column_name(statement_, index), type_name(type)));
  }
  return sqlite3_column_int64(statement_, index);
}

std::expected<std::string, std::string> Statement::read_text(int index) const {
  if (auto checked = is_null(index); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Asked before sqlite3_column_text, because that call may convert the value, after which the
  // reported type no longer means anything.
  const int type = sqlite3_column_type(statement_, index);
  if (type != SQLITE_TEXT) {
    return std::unexpected(
        fmt::format("column \"{}\": expected TEXT, found {}", sqlite3_column_name(statement_, index), type_name(type)));
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  // The order matters: the byte count is taken after the text call, so it measures the UTF-8 form.
  // The string is built at once because SQLite's pointer lasts only until the next step, reset or
  // finalize.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
  std::string text = data != nullptr ? std::string(data, size) : std::string();
  if (!is_valid_utf8(text)) {
    return std::unexpected(
        fmt::format("column \"{}\": text is not valid UTF-8", sqlite3_column_name(statement_, index)));
  }
  return text;
}

}  // namespace vexorant::database
