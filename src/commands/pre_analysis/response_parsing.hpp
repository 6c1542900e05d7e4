// Reading the answer of a pre-analysis request: strict about JSON syntax, lenient about
// content. Missing or mistyped members fall back to defaults and incomplete glossary
// items or speakers are dropped; every item and speaker gets a fresh id.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/pre_analysis.hpp"

namespace vexorant::commands::pre_analysis {

inline constexpr std::string_view parse_failed_error = "Failed to parse JSON response";

// The whole text must be one JSON value, white space around it allowed; anything else
// fails with "Failed to parse JSON response". The indices are taken over unchanged.
// A failing random source (no id can be made) is the only other error.
std::expected<model::PreAnalysisOutput, std::string> parse_pre_analysis_response(
    std::string_view answer, std::vector<std::size_t> analyzed_chunk_indices);

// The debug form of an optional text in log lines: None, or Some("...") with quotes,
// backslashes and control characters escaped.
std::string debug_form(const std::optional<std::string>& text);

}  // namespace vexorant::commands::pre_analysis
