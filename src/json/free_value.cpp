// Conversion of document values to nlohmann::json and the text writer of such values.
#include "json/free_value.hpp"

namespace vexorant::json {

// Converts free values both ways by recursion over their kinds. One function walks a document
// cursor and builds a nlohmann::json tree, the other walks such a tree and drives a Writer through
// matching begin and end calls. Integers go through separate signed and unsigned branches in both
// directions, so the top of the unsigned range is not forced through a signed type.
nlohmann::json free_value(const Cursor& in) {
  switch (in.kind()) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return in.boolean();
    case Kind::unsigned_integer:
      return in.unsigned_value();
    case Kind::negative_integer:
      return in.negative_value();
    case Kind::floating:
      return in.number();
    case Kind::string:
      return std::string(in.string());
    case Kind::array: {
      // Made explicitly as an array, because a default json value is null and an empty list has to
      // stay [].
      nlohmann::json out = nlohmann::json::array();
      for (const Cursor element : in.children()) out.push_back(free_value(element));
      return out;
    }
    case Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      // Indexing finds the entry an earlier member of the same name made and overwrites it:
      // {"a":1,"a":2} gives 2, where an insert would keep 1.
      for (const Cursor member : in.children()) out[std::string(member.key())] = free_value(member);
      return out;
    }
  }
  return nullptr;
}

void write_free_value(Writer& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // The library's marker for a failed parse holds no data, so it takes the null branch.
    case Type::discarded:
      out.null();
      break;
    case Type::boolean:
      out.boolean(value.get<bool>());
      break;
    case Type::number_unsigned:
      out.integer(value.get<std::uint64_t>());
      break;
    case Type::number_integer:
      out.integer(value.get<std::int64_t>());
      break;
    case Type::number_float:
      out.floating(value.get<double>());
      break;
    case Type::string:
      out.string(value.get_ref<const std::string&>());
      break;
    case Type::array:
      out.begin_array();
      for (const auto& element : value) write_free_value(out, element);
      out.end_array();
      break;
    case Type::object:
      out.begin_object();
      for (const auto& [name, member] : value.items()) {
        out.key(name);
        write_free_value(out, member);
      }
      out.end_object();
      break;
    // JSON has no binary type, so the bytes become a list of numbers: 01 FF is written as [1,255].
    case Type::binary:
      out.begin_array();
      for (const std::uint8_t byte : value.get_binary()) out.integer(byte);
      out.end_array();
      break;
  }
}

}  // namespace vexorant::json
