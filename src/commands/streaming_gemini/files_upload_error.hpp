// How a failed upload to the Gemini file store reads: the Google status of its error
// body, and the text of an upload whose request got no reply.
#pragma once

#include <string>
#include <string_view>

#include "http/error.hpp"

namespace vexorant::commands::streaming_gemini {

// The "status" text inside the body's "error" object, else "UNKNOWN".
std::string gemini_files_error_status(std::string_view body);

// "Failed to upload file to Gemini Files API: <transport text>", recorded with the
// breaker as a failure before it is returned. An upload its caller stopped gives
// "Cancelled" and records nothing.
std::string map_files_upload_error(const http::Error& error);

}  // namespace vexorant::commands::streaming_gemini
