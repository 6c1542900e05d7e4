// The stored Gemini key that every refinement road reads before it asks a model.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/api_keys/api_key_context.hpp"

namespace vexorant::commands::subtitle_refine {

inline constexpr std::string_view gemini_key_missing_error = "Gemini API key not configured";

// The key, or "Gemini API key not configured" when none is stored or it cannot be read.
// Blocks on the database; call it from a worker thread.
std::expected<std::string, std::string> get_gemini_api_key(const api_keys::ApiKeyContext& keys = {});

}  // namespace vexorant::commands::subtitle_refine
