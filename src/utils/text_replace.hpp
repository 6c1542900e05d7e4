// Replacing every occurrence of one text in another, the way prompt templates are
// filled and subtitle markup is turned into plain lines.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::utils {

// Every `from` in `text` replaced by `to`, in one pass from the left: text put in is never
// searched again, so a value that happens to hold `from` is kept as it is, and matches do
// not overlap ("aaa" with "aa" replaced gives one replacement). An empty `from` matches
// nothing and gives the text unchanged.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vexorant::utils
