// The address of a model's streamed generation endpoint.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "http/error.hpp"

namespace vexorant::commands::streaming_gemini {

// The Gemini base address, "/v1beta/models/", the model id and
// ":streamGenerateContent?alt=sse". The model id goes in as one path segment: a byte
// other than a letter, a digit, "-", ".", "_" or "~" is percent-encoded, so that no id
// can reach another path or add to the query. Fails when the configured base address is
// refused.
std::expected<std::string, http::Error> gemini_stream_url(std::string_view model);

}  // namespace vexorant::commands::streaming_gemini
