// A text field that a provider (or a proxy in its place) puts into an error reply, made
// safe to copy into log lines, error texts and stored subtask errors. Such a field is
// meant to be a short code ("invalid_api_key", "RESOURCE_EXHAUSTED"), but nothing stops a
// server from echoing a key, a token or a link there, and every copy of it would carry
// that on: into the log file, standard error, the page's log events and the database.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::commands::error_handling {

// The field with each word that looks like a credential written "[SECRET]" and each link
// "[URL]", control characters as blanks, and cut like `truncate_message`. A word is a run
// of the characters keys and tokens are made of; it looks like a credential when it, or
// what follows a "=" or ":" in it, starts with a key or token prefix the providers use ("AIza", "gsk_", "sk-", "ya29.",
// "Bearer"), or when it is 20 characters or longer and mixes letters and digits. Codes
// of words and underscores pass unchanged.
std::string redact_provider_field(std::string_view field);

}  // namespace vexorant::commands::error_handling
