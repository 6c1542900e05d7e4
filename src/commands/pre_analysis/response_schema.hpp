// The response schema that makes Gemini answer a pre-analysis request in the shape its
// reader expects.
#pragma once

#include <nlohmann/json.hpp>

namespace vexorant::commands::pre_analysis {

// A new value on every call. Only "type", "properties", "items", "required" and
// "description" occur; written as JSON its object members come in name order, the
// "required" lists in the order given.
nlohmann::json pre_analysis_response_schema();

}  // namespace vexorant::commands::pre_analysis
