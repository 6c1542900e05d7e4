// The per-user cache folder.
#include "utils/user_cache_dir.hpp"

#include <cstdlib>

namespace vexorant::utils {

// `identifier` must be relative: joining an absolute path with `/` would discard the base folder.
std::optional<std::filesystem::path> user_cache_dir(std::string_view identifier) {
  if (const char* cache_home = std::getenv("XDG_CACHE_HOME"); cache_home != nullptr && *cache_home != '\0') {
    const std::filesystem::path base(cache_home);
    // A relative value falls through to HOME, just as an empty one does above.
    if (base.is_absolute()) return base / identifier;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".cache" / identifier;
}

}  // namespace vexorant::utils
