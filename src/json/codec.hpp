// The codecs: for every member kind, how it is read from a document, written as text and
// turned into a JSON value. Records, tagged records and unit enums get theirs from their
// descriptors (see "json/descriptor.hpp").
//
// A codec is a type with `value_type` and three static functions:
//   Status read(const Cursor&, value_type&);
//   void write(Writer&, const value_type&);
//   nlohmann::json to_value(const value_type&);
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/cursor.hpp"
#include "json/descriptor.hpp"
#include "json/free_value.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace vexorant::json {

struct TextCodec {
    using value_type = std::string;
    static Status read(const Cursor& in, std::string& out) {
        if (in.kind() != Kind::string) return in.invalid_type("a string");
        out.assign(in.string());
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static nlohmann::json to_value(const std::string& v) {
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
                if (in.unsigned_value() > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                    return in.invalid_value(Name::value);
                }
                out = static_cast<I>(in.unsigned_value());
                return {};
            case Kind::negative_integer:
                if constexpr (std::is_signed_v<I>) {
                    if (in.negative_value() >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                        out = static_cast<I>(in.negative_value());
                        return {};
                    }
                }
                return in.invalid_value(Name::value);
            default: return in.invalid_type(Name::value);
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
            case Kind::floating: out = in.number(); return {};
            default: return in.invalid_type("f64");
        }
    }
    static void write(Writer& w, double v) { w.floating(v); }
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
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : v) out.push_back(C::to_value(element));
        return out;
    }
};

template <class T>
struct RecordCodec {
    using value_type = T;
    static constexpr const auto& spec = descriptor_of<T>;
    static constexpr std::size_t size = std::tuple_size_v<std::remove_cvref_t<decltype(spec.members)>>;
    using Seen = std::array<bool, size>;

    static Status read(const Cursor& in, T& out) {
        switch (in.kind()) {
            case Kind::object: return read_members(in.children(), in, out);
            case Kind::array: return read_elements(in.children(), in, out);
            default: return in.invalid_type(spec.expecting);
        }
    }

    // Object form: members in any order, undeclared ones skipped, a declared one seen twice
    // refused, then the missing ones settled in declaration order. `object` places the
    // missing-field error.
    template <class Members>
    static Status read_members(const Members& members, const Cursor& object, T& out) {
        Seen seen{};
        for (const Cursor member : members) {
            if (Status s = read_named(member, out, seen, std::make_index_sequence<size>{}); !s) return s;
        }
        return settle(object, out, seen, std::make_index_sequence<size>{});
    }

    // Array form: element i is member i. `array` places the length errors.
    template <class Elements>
    static Status read_elements(const Elements& elements, const Cursor& array, T& out) {
        auto it = elements.begin();
        if (Status s = read_positions(it, elements.end(), array, out, std::make_index_sequence<size>{}); !s) return s;
        if (it != elements.end()) {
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
    static void write_members(Writer& w, const T& v) { write_each(w, v, std::make_index_sequence<size>{}); }

    static nlohmann::json to_value(const T& v) {
        nlohmann::json out = nlohmann::json::object();
        add_members(out, v);
        return out;
    }
    static void add_members(nlohmann::json& out, const T& v) { add_each(out, v, std::make_index_sequence<size>{}); }

private:
    template <std::size_t I>
    static constexpr const auto& member() {
        return std::get<I>(spec.members);
    }
    template <std::size_t I>
    using MemberType = std::remove_cvref_t<decltype(std::get<I>(spec.members))>;

    template <std::size_t... I>
    static Status read_named(const Cursor& member, T& out, Seen& seen, std::index_sequence<I...>) {
        Status result;
        [[maybe_unused]] const std::string_view key = member.key();
        (void)((named<I>(key) && (result = read_declared<I>(member, out, seen), true)) || ...);
        return result;
    }

    template <std::size_t I>
    static bool named(std::string_view key) {
        constexpr const auto& m = member<I>();
        return key == m.name || (!m.alias.empty() && key == m.alias);
    }

    template <std::size_t I>
    static Status read_declared(const Cursor& value, T& out, Seen& seen) {
        constexpr const auto& m = member<I>();
        if (seen[I]) return value.fail_at_key(duplicate_field(m.name));
        seen[I] = true;
        return MemberType<I>::codec::read(value, out.*(m.pointer));
    }

    template <std::size_t... I>
    static Status settle(const Cursor& object, T& out, const Seen& seen, std::index_sequence<I...>) {
        Status result;
        (void)(((seen[I] || (result = settle_missing<I>(object, out)).has_value())) && ...);
        return result;
    }

    template <std::size_t I>
    static Status settle_missing(const Cursor& object, T& out) {
        constexpr const auto& m = member<I>();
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
            if constexpr (m.default_in_array) {
                out.*(m.pointer) = m.fallback();
                return {};
            } else {
                return array.fail_at_end(invalid_length(I, length_text(spec.expecting, size)));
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
        out[std::string(m.name)] = MemberType<I>::codec::to_value(v.*(m.pointer));
    }
};

template <class V>
struct TaggedCodec {
    using value_type = V;
    static constexpr const auto& spec = descriptor_of<V>;
    static constexpr std::size_t count = std::variant_size_v<V>;

    static Status read(const Cursor& in, V& out) {
        switch (in.kind()) {
            case Kind::object: {
                // The tag may stand anywhere; the other members wait until it is known.
                std::optional<std::size_t> index;
                std::vector<Cursor> held;
                held.reserve(in.size());
                for (const Cursor member : in.children()) {
                    if (member.key() != spec.tag_member) {
                        held.push_back(member.as_buffered());
                        continue;
                    }
                    if (index) return member.fail_at_key(duplicate_field(spec.tag_member));
                    auto tag = read_tag(member);
                    if (!tag) return ReadFailure(std::move(tag.error()));
                    index = *tag;
                }
                if (!index) return in.fail_at_end(missing_field(spec.tag_member));
                const Cursor object = in.as_buffered();
                return read_alternative(*index, out, [&]<class R>(R& record) {
                    return RecordCodec<R>::read_members(held, object, record);
                });
            }
            case Kind::array: {
                const Children elements = in.children();
                if (elements.empty()) return in.fail_at_end(missing_field(spec.tag_member));
                auto tag = read_tag(*elements.begin());
                if (!tag) return ReadFailure(std::move(tag.error()));
                const Children rest = elements.rest().as_buffered();
                const Cursor array = in.as_buffered();
                return read_alternative(*tag, out, [&]<class R>(R& record) {
                    return RecordCodec<R>::read_elements(rest, array, record);
                });
            }
            default: return in.invalid_type(spec.expecting);
        }
    }

    static void write(Writer& w, const V& v) {
        if (v.valueless_by_exception()) {
            w.null();
            return;
        }
        w.begin_object();
        w.key(spec.tag_member);
        w.string(spec.tags[v.index()]);
        std::visit([&]<class R>(const R& record) { RecordCodec<R>::write_members(w, record); }, v);
        w.end_object();
    }

    static nlohmann::json to_value(const V& v) {
        if (v.valueless_by_exception()) return nullptr;
        nlohmann::json out = nlohmann::json::object();
        std::visit([&]<class R>(const R& record) { RecordCodec<R>::add_members(out, record); }, v);
        out[std::string(spec.tag_member)] = std::string(spec.tags[v.index()]);
        return out;
    }

private:
    // A tag value names a variant; among held-back members (a tagged record nested in
    // another one) a variant number is accepted too.
    static std::expected<std::size_t, ReadError> read_tag(const Cursor& tag) {
        if (tag.kind() == Kind::string) {
            for (std::size_t k = 0; k < count; ++k) {
                if (tag.string() == spec.tags[k]) return k;
            }
            return tag.fail(unknown_variant(tag.string(), spec.tags));
        }
        if (tag.buffered() && tag.kind() == Kind::unsigned_integer) {
            if (tag.unsigned_value() < count) return static_cast<std::size_t>(tag.unsigned_value());
            return tag.invalid_value(fmt::format("variant index 0 <= i < {}", count));
        }
        return tag.invalid_type("variant identifier");
    }

    template <class F>
    static Status read_alternative(std::size_t index, V& out, F&& read_record) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            Status result;
            (void)(((index == I) && (result = read_record(out.template emplace<I>()), true)) || ...);
            return result;
        }(std::make_index_sequence<count>{});
    }
};

template <class E>
struct EnumCodec {
    using value_type = E;
    static constexpr const auto& spec = descriptor_of<E>;

    // A value name as a string, or an object whose one member is named after a value and
    // holds null. Other types fail: in plain text with the syntax error "expected value",
    // otherwise with an invalid type.
    static Status read(const Cursor& in, E& out) {
        const bool plain_text = in.from_text() && !in.buffered();
        switch (in.kind()) {
            case Kind::string: return by_name(in, in.string(), out, false);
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
        if (index < spec.names.size()) {
            w.string(spec.names[index]);
        } else {
            w.null();
        }
    }
    static nlohmann::json to_value(E v) {
        const auto index = static_cast<std::size_t>(v);
        return index < spec.names.size() ? nlohmann::json(std::string(spec.names[index])) : nlohmann::json();
    }

private:
    static Status by_name(const Cursor& at, std::string_view name, E& out, bool at_key) {
        for (std::size_t k = 0; k < spec.names.size(); ++k) {
            if (name == spec.names[k]) {
                out = static_cast<E>(k);
                return {};
            }
        }
        std::string message = unknown_variant(name, spec.names);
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
    requires(!std::same_as<I, bool>)
struct CodecFor<I> {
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
    using type = typename DescribedCodec<T, std::remove_cvref_t<decltype(json_descriptor(std::type_identity<T>{}))>>::type;
};

}  // namespace vexorant::json
