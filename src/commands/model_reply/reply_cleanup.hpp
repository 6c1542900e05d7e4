// The clean-up of model replies before they are read as JSON: the body of a Markdown code
// fence, commas before a closing bracket, a JSON array salvaged from a reply that was cut
// off or carries text after the array, and the excerpt of a reply that error texts quote.
// All are pure functions of their text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexorant::commands::model_reply {

// The piece between the first "```" and the next (or the end), without a leading "json"
// tag (lower case only), trimmed of white space; the whole text trimmed when it holds no
// fence. Text outside the fence is dropped.
std::string strip_code_fences(std::string_view text);

// Every comma followed only by white space and then "]" or "}" removed, the white space
// and the bracket kept. Strings are not spared: such a comma inside a text goes too.
std::string fix_trailing_commas(std::string_view text);

// A JSON array cut from the start of the trimmed reply, or none:
// 1. a reply whose part before its last "]" itself ends in "]": that part, unchecked;
// 2. else the reply up to its last "}" with "]" appended, when that reads as an array;
// 3. else the longest prefix of more than 10 bytes ending in "]" that reads as an array.
// A reply cut off inside its array so loses its last, incomplete item; prose in front of
// the array yields none.
std::optional<std::string> extract_json_array(std::string_view text);

// True when the whole text is one JSON array (one JSON value), with only JSON white space
// around it.
bool parses_as_json_array(std::string_view text);
bool parses_as_json_value(std::string_view text);

// The longest prefix of at most 500 bytes that ends on a character boundary.
std::string_view reply_excerpt(std::string_view text);

}  // namespace vexorant::commands::model_reply
