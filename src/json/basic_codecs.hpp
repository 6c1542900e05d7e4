// Codecs of texts, booleans, integers (width and sign checked), 64-bit floats, free JSON
// values, optional values and lists.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/cursor.hpp"
#include "json/free_value.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace vexorant::json {

// Codecs that move one value between a Cursor, a Writer and an nlohmann::json value. The typed
// ones check the cursor's kind before they take the value, so a value is not coerced from another
// kind, except that FloatCodec also takes integers. Optional and List hold no format of their own:
// they settle null or the brackets and pass the content to the codec they wrap, so they can be
// nested. A failed read may leave the target partly filled, so callers check the Status first.
struct TextCodec {
  using value_type = std::string;
  static Status read(const Cursor& in, std::string& out) {
    if (in.kind() != Kind::string) return in.invalid_type("a string");
    out.assign(in.string());
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static nlohmann::json to_value(const std::string& v) {
    // nlohmann::json stores bytes unchecked, and its dump throws on invalid UTF-8 by default, so
    // bad bytes are replaced here.
    return utf8::is_valid(v) ? nlohmann::json(v) : nlohmann::json(utf8::repaired(v));
  }
};

struct BoolCodec {
  using value_type = bool;
  static Status read(const Cursor& in, bool& out) {
    if (in.kind() != Kind::boolean) return in.invalid_type("a boolean");
    out = in.boolean();
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static nlohmann::json to_value(bool v) { return v; }
};

template <class I>
struct IntegerName {
  // Picked by width and sign, so std::int32_t gives "i32"; sizes other than 1, 2 and 4 fall
  // through to the 64-bit names.
  static constexpr std::string_view value = [] {
    constexpr bool is_signed = std::is_signed_v<I>;
    if constexpr (sizeof(I) == 1) return is_signed ? "i8" : "u8";
    if constexpr (sizeof(I) == 2) return is_signed ? "i16" : "u16";
    if constexpr (sizeof(I) == 4) return is_signed ? "i32" : "u32";
    return is_signed ? "i64" : "u64";
  }();
};

// Integers take only JSON integers within the width and sign of I; `Name` is the kind
// named in errors ("u32", "i64").
template <class I, class Name = IntegerName<I>>
struct IntegerCodec {
  using value_type = I;
  static Status read(const Cursor& in, I& out) {
    switch (in.kind()) {
      case Kind::unsigned_integer:
        // Both sides are unsigned 64-bit, so the limit is compared without sign trouble: 300 for
        // an 8-bit unsigned type is above 255 and fails.
        if (in.unsigned_value() > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          return in.invalid_value(Name::value);
        }
        out = static_cast<I>(in.unsigned_value());
        return {};
      case Kind::negative_integer:
        if constexpr (std::is_signed_v<I>) {
          // For an 8-bit signed type -128 passes and -129 falls through to the error below, as
          // does any negative number for an unsigned type.
          if (in.negative_value() >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            out = static_cast<I>(in.negative_value());
            return {};
          }
        }
        return in.invalid_value(Name::value);
      // Floats land here even when they are whole: 1.0 is an invalid type, not an invalid value.
      default:
        return in.invalid_type(Name::value);
    }
  }
  static void write(Writer& w, I v) { w.integer(v); }
  static nlohmann::json to_value(I v) { return v; }
};

struct UsizeName {
  static constexpr std::string_view value = "usize";
};
// A machine-sized index; errors name it "usize".
using Usize = IntegerCodec<std::size_t, UsizeName>;

struct FloatCodec {
  using value_type = double;
  static Status read(const Cursor& in, double& out) {
    switch (in.kind()) {
      case Kind::unsigned_integer:
      case Kind::negative_integer:
      case Kind::floating:
        out = in.number();
        return {};
      default:
        return in.invalid_type("f64");
    }
  }
  static void write(Writer& w, double v) { w.floating(v); }
  // JSON has no NaN or infinity, so they become null, which read above does not accept as a
  // number.
  static nlohmann::json to_value(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }
};

// Any JSON value, taken over as it is.
struct FreeValueCodec {
  using value_type = nlohmann::json;
  static Status read(const Cursor& in, nlohmann::json& out) {
    out = free_value(in);
    return {};
  }
  static void write(Writer& w, const nlohmann::json& v) { write_free_value(w, v); }
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
};

// `null` reads as absent; an absent value is written as `null`.
template <class C>
struct Optional {
  using value_type = std::optional<typename C::value_type>;
  static Status read(const Cursor& in, value_type& out) {
    if (in.kind() == Kind::null) {
      out.reset();
      return {};
    }
    // The value is created first and read in place, so after a failed read the optional is
    // engaged, not empty.
    return C::read(in, out.emplace());
  }
  static void write(Writer& w, const value_type& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
  static nlohmann::json to_value(const value_type& v) { return v ? C::to_value(*v) : nlohmann::json(); }
};

template <class C>
struct List {
  using value_type = std::vector<typename C::value_type>;
  static Status read(const Cursor& in, value_type& out) {
    if (in.kind() != Kind::array) return in.invalid_type("a sequence");
    // The target may already hold elements, such as those of a default; without this the new ones
    // would be appended to them.
    out.clear();
    out.reserve(in.size());
    for (const Cursor element : in.children()) {
      if (Status s = C::read(element, out.emplace_back()); !s) return s;
    }
    return {};
  }
  static void write(Writer& w, const value_type& v) {
    w.begin_array();
    for (const auto& element : v) C::write(w, element);
    w.end_array();
  }
  static nlohmann::json to_value(const value_type& v) {
    // A default-constructed json is null; starting from an array makes an empty list come out as
    // [].
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : v) out.push_back(C::to_value(element));
    return out;
  }
};

}  // namespace vexorant::json
