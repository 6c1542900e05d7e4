// The codecs: for every member kind, how it is read from a document, written as text and
// turned into a JSON value. Records, tagged records and unit enums get theirs from their
// descriptors (see "json/descriptor.hpp").
//
// A codec is a type with `value_type` and three static functions:
//   Status read(const Cursor&, value_type&);
//   void write(Writer&, const value_type&);
//   nlohmann::json to_value(const value_type&);
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/basic_codecs.hpp"
#include "json/descriptor.hpp"
#include "json/enum_codec.hpp"
#include "json/record_codec.hpp"
#include "json/tagged_codec.hpp"

namespace vexorant::json {

// Which codec a type takes by default.
template <>
struct CodecFor<std::string> {
  using type = TextCodec;
};
template <>
struct CodecFor<bool> {
  using type = BoolCodec;
};
template <>
struct CodecFor<double> {
  using type = FloatCodec;
};
template <>
struct CodecFor<nlohmann::json> {
  using type = FreeValueCodec;
};
template <std::integral I>
requires(!std::same_as<I, bool>) struct CodecFor<I> {
  using type = IntegerCodec<I>;
};
template <class T>
struct CodecFor<std::optional<T>> {
  using type = Optional<codec_for<T>>;
};
template <class T>
struct CodecFor<std::vector<T>> {
  using type = List<codec_for<T>>;
};

template <class T, class Spec>
struct DescribedCodec;
template <class T, class... Members>
struct DescribedCodec<T, RecordSpec<T, Members...>> {
  using type = RecordCodec<T>;
};
template <class T, std::size_t N>
struct DescribedCodec<T, TaggedSpec<T, N>> {
  using type = TaggedCodec<T>;
};
template <class T, std::size_t N>
struct DescribedCodec<T, EnumSpec<T, N>> {
  using type = EnumCodec<T>;
};
template <Described T>
struct CodecFor<T> {
  using type =
      typename DescribedCodec<T, std::remove_cvref_t<decltype(json_descriptor(std::type_identity<T>{}))>>::type;
};

}  // namespace vexorant::json
