// Numbers as the media tools print them and as this module writes them into ffmpeg
// filter arguments and log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexorant::media {

// The whole text as a number the way the media tools print one: the strict decimal form
// of `utils::parse_decimal_number`, or inf, infinity or nan in any case after an optional
// sign, since astats reports the level of digital silence as "-inf". Anything else, the
// empty text included, gives none.
std::optional<double> parse_decimal_float(std::string_view text);

// The longest leading run of ASCII digits, "." and "-".
std::string_view leading_number_chars(std::string_view text);

// The shortest decimal text that reads back as the same 32-bit float, with no fractional
// part when the value is whole: -35.0 gives "-35", 0.3 gives "0.3".
std::string shortest_float_text(float value);

}  // namespace vexorant::media
