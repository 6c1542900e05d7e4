// The "id" of a host line that cannot be taken as a call, read shallowly, so that its
// caller still hears about its own line.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vexorant::shell {

// The value of the root object's "id" member. Only the root is walked: the other members'
// values are passed over by their brackets and strings, without descending, so that a line
// refused for its nesting depth, for a fault inside "args", or cut short after its id still
// names its caller. Null when the root is not an object, names no "id" or names it twice,
// or the id itself cannot be read.
nlohmann::json envelope_id(std::string_view line);

}  // namespace vexorant::shell
