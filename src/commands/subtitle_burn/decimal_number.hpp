// The decimal floating-point texts that burn-in reads from subtitle clock fields, ffmpeg's
// progress lines and ffprobe's numeric texts: an optional sign, digits with an optional
// fraction, an optional exponent. Words such as "inf", "nan" or "N/A" are no number.
#pragma once

#include <optional>
#include <string_view>

namespace vexorant::commands::subtitle_burn {

// The value when the whole text is such a number, else none. Nothing is trimmed.
std::optional<double> parse_decimal_number(std::string_view text);

}  // namespace vexorant::commands::subtitle_burn
