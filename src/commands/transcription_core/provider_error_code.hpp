// The error code a speech-to-text provider names in its error reply.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::commands::transcription_core {

// The first member present of `error.code`, `error.type`, `error.status`, `code` and
// `status`, when it is a text; "UNKNOWN" when that member holds anything else, when none
// is present, or when the body is not JSON. The text is redacted (`redact_provider_field`):
// it goes into log lines and stored errors.
std::string extract_provider_error_code(std::string_view body);

}  // namespace vexorant::commands::transcription_core
