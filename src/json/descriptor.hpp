// How a type declares its JSON form: a record lists its members, a tagged record its tag
// member and tag values, a unit enum its value names. A type is described by a
// `json_descriptor(std::type_identity<T>)` function found next to it by argument-dependent
// lookup; the codecs in "json/codec.hpp" read and write every described type.
//
//   struct Segment { double start; double end; std::string text; std::optional<std::string> note; };
//   constexpr auto json_descriptor(std::type_identity<Segment>) {
//       return json::record<Segment>("struct Segment",
//           json::field("start", &Segment::start),
//           json::field("end", &Segment::end),
//           json::field("text", &Segment::text).or_default(),
//           json::field("note", &Segment::note).omit_when_absent());
//   }
//   enum class Mode { light, dark };
//   constexpr auto json_descriptor(std::type_identity<Mode>) { return json::unit_enum<Mode>("light", "dark"); }
//   using Shape = std::variant<Circle, Square>;  // Circle and Square described as records
//   constexpr auto json_descriptor(std::type_identity<Shape>) {
//       return json::tagged<Shape>("internally tagged enum Shape", "type", "circle", "square");
//   }
//
// Then json::read_text<Segment>(text), json::read_value<Segment>(value), json::write_text,
// json::write_value and json::write_indented (all in "json/io.hpp") work for it, and for
// lists and optionals of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace vexorant::json {

// Maps a member type to its codec (specialised in "json/codec.hpp").
template <class T>
struct CodecFor;
template <class T>
using codec_for = typename CodecFor<T>::type;

// How the writers treat a member. An optional member written `always` shows `null` when
// it has no value.
enum class Write : std::uint8_t {
  always,
  omit_when_absent,  // optional members: left out, name included, when they have no value
  omit_when_empty,   // lists and texts: left out when empty
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Default sources: none, the value-initialised member, or a constant or a function
// (called afresh for every read) given to `or_default`.
struct NoDefault {};
struct ValueInitialized {};

// One declared member. Presence follows from the member type and the modifiers:
// - required: a missing member fails the read ("missing field");
// - optional (a `std::optional` member): missing or null reads as absent;
// - defaulted (`or_default`): a missing member takes the default; null still fails.
// In the array form a short array fails for required and optional members and fills
// defaulted ones; `array_default` changes that for one member.
template <class Owner, class Value, class Codec, class Default = NoDefault>
struct Member {
  using owner_type = Owner;
  using value_type = Value;
  using codec = Codec;
  static constexpr bool has_default = !std::is_same_v<Default, NoDefault>;
  static constexpr bool is_optional = is_optional_v<Value>;

  std::string_view name;
  Value Owner::*pointer;
  Default default_source{};
  std::string_view alias{};  // a second name under which the member is also read
  bool default_in_array = has_default;
  Write write = Write::always;

  template <class Source>
  constexpr Member<Owner, Value, Codec, Source> or_default(Source source) const {
    return {name, pointer, source, alias, true, write};
  }
  constexpr Member<Owner, Value, Codec, ValueInitialized> or_default() const {
    return {name, pointer, {}, alias, true, write};
  }
  // Whether a short array form leaves this member to its default (absent, for an
  // optional member without a default).
  constexpr Member array_default(bool applies) const {
    static_assert(has_default || is_optional, "only optional or defaulted members can be left off an array");
    Member copy = *this;
    copy.default_in_array = applies;
    return copy;
  }
  constexpr Member also_named(std::string_view other) const {
    Member copy = *this;
    copy.alias = other;
    return copy;
  }
  constexpr Member omit_when_absent() const {
    static_assert(is_optional, "omit_when_absent needs a std::optional member");
    Member copy = *this;
    copy.write = Write::omit_when_absent;
    return copy;
  }
  constexpr Member omit_when_empty() const {
    Member copy = *this;
    copy.write = Write::omit_when_empty;
    return copy;
  }

  // The value a missing member takes.
  Value fallback() const {
    if constexpr (std::is_invocable_v<const Default&>) {
      return Value(std::invoke(default_source));
    } else if constexpr (has_default && !std::is_same_v<Default, ValueInitialized>) {
      return Value(default_source);
    } else {
      return Value{};
    }
  }
};

// A member whose codec follows from its type, or is given (`field<json::Usize>(...)`).
template <class Codec = void, class Owner, class Value>
constexpr auto field(std::string_view name, Value Owner::*pointer) {
  using C = std::conditional_t<std::is_void_v<Codec>, codec_for<Value>, Codec>;
  static_assert(std::is_same_v<typename C::value_type, Value>, "the codec does not fit the member type");
  return Member<Owner, Value, C>{name, pointer};
}

// A record: its expecting text ("struct SubtitleSegment", named in invalid-type errors
// and, with the member count, in the length errors of the array form) and its members in
// declaration order, which is the written order and the order of the array form.
template <class T, class... Members>
struct RecordSpec {
  std::string_view expecting;
  std::tuple<Members...> members;
};

template <class T, class... Members>
constexpr RecordSpec<T, Members...> record(std::string_view expecting, Members... members) {
  static_assert((std::is_same_v<typename Members::owner_type, T> && ...), "a member of another record");
  return {expecting, {members...}};
}

// A tagged record: a std::variant of records, written as one object whose tag member
// comes first; tag value i names alternative i.
template <class V, std::size_t N>
struct TaggedSpec {
  std::string_view expecting;
  std::string_view tag_member;
  std::array<std::string_view, N> tags;
};

template <class V, class... Tags>
constexpr TaggedSpec<V, sizeof...(Tags)> tagged(std::string_view expecting, std::string_view tag_member, Tags... tags) {
  static_assert(sizeof...(Tags) == std::variant_size_v<V>, "one tag value per alternative");
  return {expecting, tag_member, {std::string_view(tags)...}};
}

// A unit enum: value names in declaration order; name i belongs to the enumerator whose
// underlying value is i.
template <class E, std::size_t N>
struct EnumSpec {
  std::array<std::string_view, N> names;
};

template <class E, class... Names>
constexpr EnumSpec<E, sizeof...(Names)> unit_enum(Names... names) {
  static_assert(std::is_enum_v<E>);
  return {{std::string_view(names)...}};
}

template <class T>
concept Described = requires {
  json_descriptor(std::type_identity<T>{});
};

template <class T>
requires Described<T>
inline constexpr auto descriptor_of = json_descriptor(std::type_identity<T>{});

}  // namespace vexorant::json
