// Redaction of texts that external tools print before they reach the log: links, keys and
// tokens, and file paths of users' folders become "[URL]", "[SECRET]" and "[PATH]".
#pragma once

#include <string>
#include <string_view>

namespace vexorant::utils {

// Tabs become blanks, then each rule replaces every match, in a fixed order.
std::string redact_sensitive_text(std::string_view text);

}  // namespace vexorant::utils
