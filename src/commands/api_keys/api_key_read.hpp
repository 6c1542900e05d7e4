// The one read path of every provider call: the stored key of a provider, decrypted, or
// none when no usable key is there. A plaintext value in a key entry is never used.
// Both functions block (SQL and the key file); call them from a worker thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/api_keys/api_key_context.hpp"

namespace vexorant::commands::api_keys {

// `stored` is the value of the provider's key entry. A value that is not in the
// encrypted form, or does not decrypt, gives none and a warning that names the provider
// and the reason, never the value.
std::optional<std::string> decrypt_api_key(std::string_view provider, std::string_view stored,
                                           const ApiKeyContext& context = {});

// The key of the provider named `provider` (any case), or none: for an unsupported name,
// a database that is not open or cannot be read, or no entry, without a log line; for a
// value that cannot be used, with the warning of decrypt_api_key.
std::optional<std::string> read_api_key(std::string_view provider, const ApiKeyContext& context = {});

}  // namespace vexorant::commands::api_keys
