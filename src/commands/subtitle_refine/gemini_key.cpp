// Reading the Gemini key from the key store.
#include "commands/subtitle_refine/gemini_key.hpp"

#include "commands/api_keys/api_key_read.hpp"

namespace vexorant::commands::subtitle_refine {

std::expected<std::string, std::string> get_gemini_api_key(const api_keys::ApiKeyContext& keys) {
  auto key = api_keys::read_api_key("gemini", keys);
  if (!key) return std::unexpected(std::string(gemini_key_missing_error));
  return std::move(*key);
}

}  // namespace vexorant::commands::subtitle_refine
