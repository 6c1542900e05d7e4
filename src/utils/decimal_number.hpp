// Decimal numbers written as text: subtitle clock fields, ffmpeg's progress lines and
// ffprobe's numeric fields. One strict form, read the same in every locale: an optional
// sign, digits with an optional fraction (or a fraction alone), an optional exponent.
// White space, words such as "inf", "nan" or "N/A", hexadecimal and a decimal comma are
// no number.
#pragma once

#include <optional>
#include <string_view>

namespace vexorant::utils {

// The value when the whole text has that form, else none; nothing is trimmed. A value
// beyond the range of a double reads as infinity and one too small for it as zero, each
// with its sign, which is where rounding to the nearest double takes them.
std::optional<double> parse_decimal_number(std::string_view text);

}  // namespace vexorant::utils
