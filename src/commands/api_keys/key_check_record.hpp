// Recording a successful key test: the provider's last-checked entry gets the time of
// the test, but only when the tested key is the one stored at that moment.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/api_keys/api_key_context.hpp"

namespace vexorant::commands::api_keys {

// Under "BEGIN IMMEDIATE" (the write lock is held from before the stored key is read
// until the end), reads and decrypts the stored key and writes the current Unix seconds
// only when it equals `tested_key` byte for byte. A missing, unreadable or different
// stored key is logged and is no failure. Blocks; call it from a worker thread.
std::expected<void, std::string> record_api_key_check(std::string_view provider, std::string_view tested_key,
                                                      const ApiKeyContext& context = {});

}  // namespace vexorant::commands::api_keys
