// JSON text writer: compact text (no whitespace) or the indented form used in prompts
// (two spaces per level, ": " after a member name, "[]" and "{}" when empty).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::json {

enum class Layout : std::uint8_t { compact, indented };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact) : layout_(layout) {}

  void null();
  void boolean(bool value);
  template <std::integral I>
  requires(!std::same_as<I, bool>) void integer(I value) {
    before_value();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
  }
  // Non-finite values are written as null.
  void floating(double value);
  // Escapes the quotation mark, the backslash and control characters; invalid UTF-8 is
  // replaced by U+FFFD.
  void string(std::string_view value);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  // Room for at least this many bytes of text in all.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void separate();
  void close(char bracket);

  std::string out_;
  Layout layout_;
  std::vector<std::size_t> counts_;  // entries written so far in each open container
  bool after_key_ = false;
};

// Appends `value` as a JSON string literal, quotation marks included.
void append_quoted(std::string& out, std::string_view value);

}  // namespace vexorant::json
