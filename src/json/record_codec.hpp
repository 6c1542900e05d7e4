// The codec of described records: the object form (members in any order, undeclared ones
// skipped, repeated ones refused, missing ones settled) and the array form (members by
// position), and the writers (declaration order in text, name order in values).
#pragma once

#include <array>
#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/cursor.hpp"
#include "json/descriptor.hpp"
#include "json/writer.hpp"

namespace vexorant::json {

// Reads and writes a record by expanding its descriptor's member tuple at compile time, one call
// per member index, with each member's own codec handling the value. Reading an object marks
// members in a `Seen` array while it walks the input, then uses the same array to settle those
// that never came. Reading an array instead moves one shared iterator through the members in
// declaration order. Both stop at the first error and can leave `out` partly filled by then. Text
// and value output share the test that leaves out absent or empty members.
template <class T>
struct RecordCodec {
  using value_type = T;
  static constexpr const auto& descriptor = descriptor_of<T>;
  static constexpr std::size_t size = std::tuple_size_v<std::remove_cvref_t<decltype(descriptor.members)>>;
  using Seen = std::array<bool, size>;

  static Status read(const Cursor& in, T& out) {
    switch (in.kind()) {
      case Kind::object:
        return read_members(in.children(), in, out);
      case Kind::array:
        return read_elements(in.children(), in, out);
      default:
        return in.invalid_type(descriptor.expecting);
    }
  }

  // Object form: members in any order, undeclared ones skipped, a declared one seen twice
  // refused, then the missing ones settled in declaration order. `object` places the
  // missing-field error.
  template <class Members>
  static Status read_members(const Members& members, const Cursor& object, T& out) {
    // Starts all false, one flag per declared member. It serves both to refuse repeats and to find
    // what is missing.
    Seen seen{};
    for (const Cursor member : members) {
      if (Status s = read_named(member, out, seen, std::make_index_sequence<size>{}); !s) return s;
    }
    // Has to follow the loop: members may come in any order, so one is known to be missing only
    // after the last has been read.
    return settle(object, out, seen, std::make_index_sequence<size>{});
  }

  // Array form: element i is member i. `array` places the length errors.
  template <class Elements>
  static Status read_elements(const Elements& elements, const Cursor& array, T& out) {
    // Passed by reference, so after the call it stands on the first element that no member took.
    auto it = elements.begin();
    if (Status s = read_positions(it, elements.end(), array, out, std::make_index_sequence<size>{}); !s) return s;
    if (it != elements.end()) {
      // A surplus element is an error in both cases. From text it is reported at that element,
      // otherwise as a length: two members given three elements report length 3.
      if (array.from_text()) return (*it).fail("trailing characters");
      return array.fail(invalid_length(elements.size(), "fewer elements in array"));
    }
    return {};
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  // Writes members without the enclosing brackets, so the caller must have an object open in the
  // writer.
  static void write_members(Writer& w, const T& v) { write_each(w, v, std::make_index_sequence<size>{}); }

  static nlohmann::json to_value(const T& v) {
    nlohmann::json out = nlohmann::json::object();
    add_members(out, v);
    return out;
  }
  // Adds to `out` as it stands, which must be an object or null, since nlohmann::json throws when
  // other types are indexed by name.
  static void add_members(nlohmann::json& out, const T& v) { add_each(out, v, std::make_index_sequence<size>{}); }

 private:
  template <std::size_t I>
  static constexpr const auto& member() {
    return std::get<I>(descriptor.members);
  }
  template <std::size_t I>
  using MemberType = std::remove_cvref_t<decltype(std::get<I>(descriptor.members))>;

  template <std::size_t... I>
  static Status read_named(const Cursor& member, T& out, Seen& seen, std::index_sequence<I...>) {
    // Starts as success, and that is what an undeclared name returns, since no index matches it.
    // The fold stops at the first matching member even when its read fails, because the comma
    // expression yields true and the error stays in `result`.
    Status result;
    [[maybe_unused]] const std::string_view key = member.key();
    (void)((named<I>(key) && (result = read_declared<I>(member, out, seen), true)) || ...);
    return result;
  }

  template <std::size_t I>
  static bool named(std::string_view key) {
    constexpr const auto& m = member<I>();
    // Without the emptiness test, a member that has no alias would match a member named "" in the
    // input.
    return key == m.name || (!m.alias.empty() && key == m.alias);
  }

  template <std::size_t I>
  static Status read_declared(const Cursor& value, T& out, Seen& seen) {
    constexpr const auto& m = member<I>();
    // The flag belongs to the index, not the spelling, so giving a member once by name and once by
    // alias is a repeat too. The error shows the declared name in either case.
    if (seen[I]) return value.fail_at_key(duplicate_field(m.name));
    seen[I] = true;
    return MemberType<I>::codec::read(value, out.*(m.pointer));
  }

  template <std::size_t... I>
  static Status settle(const Cursor& object, T& out, const Seen& seen, std::index_sequence<I...>) {
    // The fold passes over members already seen, so a value that was read is not replaced by its
    // fallback. It ends at the first member that cannot be settled, so the error names the
    // earliest one declared.
    Status result;
    (void)(((seen[I] || (result = settle_missing<I>(object, out)).has_value())) && ...);
    return result;
  }

  template <std::size_t I>
  static Status settle_missing(const Cursor& object, T& out) {
    constexpr const auto& m = member<I>();
    // Decided at compile time: a member that has no default and is not optional makes its absence
    // an error.
    if constexpr (MemberType<I>::has_default || MemberType<I>::is_optional) {
      out.*(m.pointer) = m.fallback();
      return {};
    } else {
      return object.fail_at_end(missing_field(m.name));
    }
  }

  template <class It, std::size_t... I>
  static Status read_positions(It& it, const It& end, const Cursor& array, T& out, std::index_sequence<I...>) {
    Status result;
    (void)(((result = read_position<I>(it, end, array, out)).has_value() && ...));
    return result;
  }

  template <std::size_t I, class It>
  static Status read_position(It& it, const It& end, const Cursor& array, T& out) {
    constexpr const auto& m = member<I>();
    if (it == end) {
      // Stricter than the object form, where a default or an optional type is enough: here the
      // member must be marked for it. With three members, none so marked, and one element, the
      // failure comes at I = 1 and reports length 1.
      if constexpr (m.default_in_array) {
        out.*(m.pointer) = m.fallback();
        return {};
      } else {
        return array.fail_at_end(invalid_length(I, length_text(descriptor.expecting, size)));
      }
    }
    const Cursor element = *it;
    ++it;
    return MemberType<I>::codec::read(element, out.*(m.pointer));
  }

  template <std::size_t I>
  static bool skipped(const T& v) {
    constexpr const auto& m = member<I>();
    const auto& value = v.*(m.pointer);
    // The branches are chosen at compile time, so has_value() and the emptiness test need to
    // compile only for members with that write rule.
    if constexpr (m.write == Write::omit_when_absent) {
      return !value.has_value();
    } else if constexpr (m.write == Write::omit_when_empty) {
      return std::ranges::empty(value);
    } else {
      return false;
    }
  }

  template <std::size_t... I>
  static void write_each(Writer& w, const T& v, std::index_sequence<I...>) {
    (write_one<I>(w, v), ...);
  }
  template <std::size_t I>
  static void write_one(Writer& w, const T& v) {
    // Tested before the key is written, since a key already in the output would need a value after
    // it.
    if (skipped<I>(v)) return;
    constexpr const auto& m = member<I>();
    w.key(m.name);
    MemberType<I>::codec::write(w, v.*(m.pointer));
  }

  template <std::size_t... I>
  static void add_each(nlohmann::json& out, const T& v, std::index_sequence<I...>) {
    (add_one<I>(out, v), ...);
  }
  template <std::size_t I>
  static void add_one(nlohmann::json& out, const T& v) {
    if (skipped<I>(v)) return;
    constexpr const auto& m = member<I>();
    // Assignment by name replaces an entry the caller already placed in `out` under the same name.
    out[std::string(m.name)] = MemberType<I>::codec::to_value(v.*(m.pointer));
  }
};

}  // namespace vexorant::json
