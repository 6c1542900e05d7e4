// A prepared SQLite statement: "?" parameters bound by position, rows stepped one at a
// time, and column reads that insist on the stored type.
//
// Reads are strict on purpose: a column is read only as what SQLite actually stored
// (sqlite3_column_type), never converted. An INTEGER read as text, TEXT read as an
// integer, REAL or BLOB read as either, or text that is not valid UTF-8 is an error that
// names the column, so that a damaged or foreign row is reported instead of quietly
// turning into a different value.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace vexorant::database {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The values a column can be read as; std::optional<...> reads NULL as absent.
template <class T>
concept ColumnValue = std::same_as<T, std::int64_t> || std::same_as<T, std::string> ||
    std::same_as<T, std::optional<std::int64_t>> || std::same_as<T, std::optional<std::string>>;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the arguments to parameters 1, 2, ... in order. Accepted: integers (stored as
  // INTEGER), anything that converts to std::string_view (TEXT), std::nullopt or
  // nullptr (NULL), and std::optional of these (NULL when empty).
  template <class... Args>
  std::expected<void, std::string> bind(const Args&... args) {
    int index = 0;
    std::expected<void, std::string> result;
    ((result = result ? bind_at(++index, args) : result), ...);
    return result;
  }

  template <class T>
  std::expected<void, std::string> bind_at(int index, const T& value) {
    if constexpr (std::same_as<T, std::nullopt_t> || std::same_as<T, std::nullptr_t>) {
      return bind_null(index);
    } else if constexpr (is_optional<T>::value) {
      return value ? bind_at(index, *value) : bind_null(index);
    } else if constexpr (std::integral<T>) {
      static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t),
                    "an unsigned 64-bit value may not fit an SQLite INTEGER");
      return bind_integer(index, static_cast<std::int64_t>(value));
    } else {
      static_assert(std::convertible_to<const T&, std::string_view>, "unsupported parameter type");
      return bind_text(index, std::string_view(value));
    }
  }

  // Runs the statement to its next row. True: a row is ready to read; false: done.
  std::expected<bool, std::string> step();

  // Makes the statement ready to run again, with every parameter back to NULL.
  void reset();

  int column_count() const;

  template <ColumnValue T>
  std::expected<T, std::string> column(int index) const {
    return read<T>(index);
  }

  // Reads the column of the current row that has this name.
  template <ColumnValue T>
  std::expected<T, std::string> column(std::string_view name) const {
    auto index = column_index(name);
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    return read<T>(*index);
  }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

  std::expected<void, std::string> bind_null(int index);
  std::expected<void, std::string> bind_integer(int index, std::int64_t value);
  std::expected<void, std::string> bind_text(int index, std::string_view value);

  std::expected<int, std::string> column_index(std::string_view name) const;
  // Checks that a row is ready and the column exists. True when its value is NULL.
  std::expected<bool, std::string> is_null(int index) const;
  std::expected<std::int64_t, std::string> read_integer(int index) const;
  std::expected<std::string, std::string> read_text(int index) const;

  template <class T>
  std::expected<T, std::string> read(int index) const {
    if constexpr (is_optional<T>::value) {
      auto null = is_null(index);
      if (!null) {
        return std::unexpected(std::move(null.error()));
      }
      if (*null) {
        return T{};
      }
      return read<typename T::value_type>(index);
    } else if constexpr (std::same_as<T, std::int64_t>) {
      return read_integer(index);
    } else {
      return read_text(index);
    }
  }

  sqlite3_stmt* statement_ = nullptr;
  bool has_row_ = false;
};

// Steps through every row left, reading each with `read_row(statement)`, which returns
// std::expected<Row, std::string>; the first failure ends the walk.
template <class ReadRow>
auto collect_rows(Statement& statement, ReadRow read_row)
    -> std::expected<std::vector<typename std::invoke_result_t<ReadRow, Statement&>::value_type>, std::string> {
  std::vector<typename std::invoke_result_t<ReadRow, Statement&>::value_type> rows;
  for (;;) {
    auto more = statement.step();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      return rows;
    }
    auto row = read_row(statement);
    if (!row) {
      return std::unexpected(std::move(row.error()));
    }
    rows.push_back(std::move(*row));
  }
}

}  // namespace vexorant::database
