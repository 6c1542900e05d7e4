// The repair of malformed or cut-off JSON that a model wrote: the first object or array
// of the text is read leniently and written back as valid JSON, or the repair fails with
// a message saying where it gave up.
//
// What it mends:
// - text before the first "{" or "[" and after the value that starts there (prose, code
//   fences) is dropped;
// - strings in single quotes, raw control characters and unknown escapes inside strings,
//   double quotes inside a string that do not end it (one is taken as the end only when
//   ",", ":", "]", "}", a double quote or the end of the text comes next);
// - member names without quotes, a missing colon, missing, doubled or trailing commas, a
//   closing bracket of the wrong kind (it closes the innermost container);
// - True, False, None and undefined, as true, false and null; a member without a value
//   gets null;
// - a text cut off: every open container is closed; an array leaves out the element the
//   cut left incomplete (an item with half its members is worse than none), an object
//   leaves out a member whose name or number was cut and keeps a cut string or container,
//   closed.
// It fails when the text holds no "{" or "[", when a value cannot start with the character
// found, on a number that is not one, and below 128 levels of nesting.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitle_refine {

// Compact where the input was compact: members, elements and their text are written as
// read, with only the separators the repair needs.
std::expected<std::string, std::string> repair_json(std::string_view text);

}  // namespace vexorant::commands::subtitle_refine
