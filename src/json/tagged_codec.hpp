// The codec of tagged records (a std::variant of described records): the tag member
// anywhere in the object with the other members held back, or first in the array form.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/cursor.hpp"
#include "json/descriptor.hpp"
#include "json/record_codec.hpp"
#include "json/writer.hpp"

namespace vexorant::json {

// Reads and writes a std::variant of records as a JSON object whose tag member names the
// alternative. Reading resolves the tag to an index into `descriptor.tags`, emplaces that
// alternative in `out`, then lets its RecordCodec fill it from what is left of the input. Writing
// goes from `v.index()` back to the tag text, so the tags must stand in the order of the variant's
// alternatives. A valueless variant has no index to look up and is written as null.
template <class V>
struct TaggedCodec {
  using value_type = V;
  static constexpr const auto& descriptor = descriptor_of<V>;
  static constexpr std::size_t count = std::variant_size_v<V>;

  static Status read(const Cursor& in, V& out) {
    switch (in.kind()) {
      case Kind::object: {
        // The tag may stand anywhere; the other members wait until it is known.
        std::optional<std::size_t> index;
        std::vector<Cursor> held;
        held.reserve(in.size());
        for (const Cursor member : in.children()) {
          if (member.key() != descriptor.tag_member) {
            held.push_back(member.as_buffered());
            continue;
          }
          // A second tag is refused at its name even when both carry the same value, so neither
          // silently wins.
          if (index) return member.fail_at_key(duplicate_field(descriptor.tag_member));
          auto tag = read_tag(member);
          if (!tag) return ReadFailure(std::move(tag.error()));
          index = *tag;
        }
        if (!index) return in.fail_at_end(missing_field(descriptor.tag_member));
        const Cursor object = in.as_buffered();
        return read_alternative(*index, out,
                                [&]<class R>(R& record) { return RecordCodec<R>::read_members(held, object, record); });
      }
      case Kind::array: {
        const Children elements = in.children();
        if (elements.empty()) return in.fail_at_end(missing_field(descriptor.tag_member));
        auto tag = read_tag(*elements.begin());
        if (!tag) return ReadFailure(std::move(tag.error()));
        // The first element was the tag, so the record sees only what follows it: from [tag, a, b]
        // it reads a and b.
        const Children rest = elements.rest().as_buffered();
        const Cursor array = in.as_buffered();
        return read_alternative(*tag, out,
                                [&]<class R>(R& record) { return RecordCodec<R>::read_elements(rest, array, record); });
      }
      default:
        return in.invalid_type(descriptor.expecting);
    }
  }

  static void write(Writer& w, const V& v) {
    if (v.valueless_by_exception()) {
      w.null();
      return;
    }
    w.begin_object();
    w.key(descriptor.tag_member);
    w.string(descriptor.tags[v.index()]);
    std::visit([&]<class R>(const R& record) { RecordCodec<R>::write_members(w, record); }, v);
    w.end_object();
  }

  static nlohmann::json to_value(const V& v) {
    if (v.valueless_by_exception()) return nullptr;
    nlohmann::json out = nlohmann::json::object();
    std::visit([&]<class R>(const R& record) { RecordCodec<R>::add_members(out, record); }, v);
    // Assigned after the record's members, so the tag replaces any member of the same name already
    // in `out`.
    out[std::string(descriptor.tag_member)] = std::string(descriptor.tags[v.index()]);
    return out;
  }

 private:
  // A tag value names a variant; among held-back members (a tagged record nested in
  // another one) a variant number is accepted too.
  static std::expected<std::size_t, ReadError> read_tag(const Cursor& tag) {
    if (tag.kind() == Kind::string) {
      for (std::size_t k = 0; k < count; ++k) {
        if (tag.string() == descriptor.tags[k]) return k;
      }
      return tag.fail(unknown_variant(tag.string(), descriptor.tags));
    }
    if (tag.buffered() && tag.kind() == Kind::unsigned_integer) {
      // With three alternatives 0, 1 and 2 pass, while 3 fails with "variant index 0 <= i < 3".
      // The comparison comes before the cast, so a huge number is not narrowed first.
      if (tag.unsigned_value() < count) return static_cast<std::size_t>(tag.unsigned_value());
      return tag.invalid_value(fmt::format("variant index 0 <= i < {}", count));
    }
    return tag.invalid_type("variant identifier");
  }

  template <class F>
  static Status read_alternative(std::size_t index, V& out, F&& read_record) {
    // Turns the runtime index into a compile-time one. For index 1 the fold skips I = 0, emplaces
    // and reads I = 1, and the `true` after the comma ends it there even if the read failed.
    // emplace destroys the old value of `out` first, so a failed read does not bring it back. An
    // index of `count` or more would match nothing and return a default Status; read_tag returns
    // only smaller ones.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Status result;
      (void)(((index == I) && (result = read_record(out.template emplace<I>()), true)) || ...);
      return result;
    }
    (std::make_index_sequence<count>{});
  }
};

}  // namespace vexorant::json
