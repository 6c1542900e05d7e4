// The page's view of a found update.
#include "commands/updater/update_info.hpp"

#include "commands/updater/publication_time.hpp"

namespace vexorant::commands::updater {

UpdateInfo to_update_info(const FoundUpdate& update) {
  UpdateInfo info{update.version, update.notes, std::nullopt};
  if (update.published_at) info.date = format_utc_rfc3339(*update.published_at);
  return info;
}

}  // namespace vexorant::commands::updater
