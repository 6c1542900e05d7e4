// The error texts by which a stopped run ends. They are compared, not only shown: the
// scheduler tells a cancelled subtask from a failed one by them, and the streamed Gemini
// client and the HTTP transfer answer with the same text so that a stop passes up
// through every layer unchanged.
#pragma once

#include <string_view>

namespace vexorant::utils {

inline constexpr std::string_view cancelled_error = "Cancelled";

// A burn-in run says what was stopped; the cancel command has written its rows by then.
inline constexpr std::string_view burn_cancelled_error = "Subtitle burn-in was cancelled";

}  // namespace vexorant::utils
