// The codec of unit enums: a value name as a string, or a one-member object naming the
// value and holding null.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/cursor.hpp"
#include "json/descriptor.hpp"
#include "json/writer.hpp"

namespace vexorant::json {

template <class E>
struct EnumCodec {
  using value_type = E;
  static constexpr const auto& descriptor = descriptor_of<E>;

  // A value name as a string, or an object whose one member is named after a value and
  // holds null. Other types fail: in plain text with the syntax error "expected value",
  // otherwise with an invalid type.
  static Status read(const Cursor& in, E& out) {
    const bool plain_text = in.from_text() && !in.buffered();
    switch (in.kind()) {
      case Kind::string:
        return by_name(in, in.string(), out, false);
      case Kind::object: {
        const Children members = in.children();
        if (members.size() != 1) {
          if (!plain_text) return in.invalid_value("map with a single key");
          if (members.empty()) return in.fail_at_end("expected value");
          return (*++members.begin()).fail_at_key("expected value");
        }
        const Cursor member = *members.begin();
        if (Status s = by_name(member, member.key(), out, true); !s) return s;
        if (member.kind() != Kind::null) return member.invalid_type("unit");
        return {};
      }
      default:
        if (plain_text) return in.fail("expected value");
        return in.invalid_type("string or map");
    }
  }
  static void write(Writer& w, E v) {
    const auto index = static_cast<std::size_t>(v);
    if (index < descriptor.names.size()) {
      w.string(descriptor.names[index]);
    } else {
      w.null();
    }
  }
  static nlohmann::json to_value(E v) {
    const auto index = static_cast<std::size_t>(v);
    return index < descriptor.names.size() ? nlohmann::json(std::string(descriptor.names[index])) : nlohmann::json();
  }

 private:
  static Status by_name(const Cursor& at, std::string_view name, E& out, bool at_key) {
    for (std::size_t k = 0; k < descriptor.names.size(); ++k) {
      if (name == descriptor.names[k]) {
        out = static_cast<E>(k);
        return {};
      }
    }
    std::string message = unknown_variant(name, descriptor.names);
    return at_key ? at.fail_at_key(std::move(message)) : at.fail(std::move(message));
  }
};

// The name of an enum value ("processing"), as written without quotation marks.
template <Described E>
requires std::is_enum_v<E>
constexpr std::string_view enum_name(E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < descriptor_of<E>.names.size() ? descriptor_of<E>.names[index] : std::string_view{};
}

}  // namespace vexorant::json
