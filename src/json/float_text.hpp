// Text of 64-bit floats: the shortest decimal form that reads back to the same value.
#pragma once

#include <string>

namespace vexorant::json {

// Appends the text of a finite `value`: a point and one zero are kept on integral values
// ("3.0"), magnitudes from 1e16 up and below 1e-5 take an exponent with a lower-case "e"
// and no plus sign ("1e16", "1.5e-7"). Non-finite values append "null".
void append_float(std::string& out, double value);

std::string float_text(double value);

}  // namespace vexorant::json
