// Value descriptions and error texts of the record readers.
#include "json/cursor.hpp"

#include <fmt/format.h>

#include "json/display_text.hpp"
#include "json/float_text.hpp"
#include "json/utf8.hpp"

namespace vexorant::json {

// Steps through the children of a node, converts numbers and builds the error texts of the
// readers. A codec calls invalid_type or invalid_value, which describe the value through found and
// attach its offset through fail. That offset stays a plain number until error_text turns it into
// a line and column, which takes the document the error came from.
Children Children::rest() const {
  // An empty list has no first node whose next could be followed, so it is its own rest.
  if (count_ == 0) return *this;
  return {doc_, doc_->node(first_).next, count_ - 1, buffered_};
}

// Integers above 2^53 may be rounded, as a double has 53 bits of precision.
double Cursor::number() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(unsigned_value());
    case Kind::negative_integer:
      return static_cast<double>(negative_value());
    default:
      // All kinds but the two integer ones end here, so callers check for a number first, as
      // FloatCodec does.
      return node().value.float_value;
  }
}

std::string Cursor::found() const {
  switch (kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return fmt::format("integer `{}`", unsigned_value());
    case Kind::negative_integer:
      return fmt::format("integer `{}`", negative_value());
    case Kind::floating:
      return fmt::format("floating point `{}`", float_text(number()));
    case Kind::string:
      return "string " + quoted_for_display(string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  // Reached only if the kind is none of the enumerators above.
  return "null";
}

ReadFailure Cursor::invalid_type(std::string_view expecting) const {
  return fail(fmt::format("invalid type: {}, expected {}", found(), expecting));
}

ReadFailure Cursor::invalid_value(std::string_view expecting) const {
  return fail(fmt::format("invalid value: {}, expected {}", found(), expecting));
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string invalid_length(std::size_t count, std::string_view expecting) {
  return fmt::format("invalid length {}, expected {}", count, expecting);
}

std::string unknown_variant(std::string_view value, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (k > 0) expected += ", ";
      expected += fmt::format("`{}`", names[k]);
    }
  }
  // The value comes from the input, so its invalid UTF-8 is replaced before it enters the message.
  return fmt::format("unknown variant `{}`, expected {}", utf8::repaired(value), expected);
}

std::string length_text(std::string_view expecting, std::size_t members) {
  return fmt::format("{} with {} {}", expecting, members, members == 1 ? "element" : "elements");
}

std::string error_text(const ReadError& error, const Document& doc) {
  // Offsets mean something only in a parsed text; errors from imported values carry the message
  // alone.
  if (doc.origin() != Origin::text) return error.message;
  const Position at = doc.position(error.offset);
  return fmt::format("{} at line {} column {}", error.message, at.line, at.column);
}

}  // namespace vexorant::json
