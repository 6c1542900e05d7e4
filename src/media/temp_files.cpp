// The temporary folder and names.
#include "media/temp_files.hpp"

#include <system_error>

#include "utils/random_uuid.hpp"

namespace vexorant::media {

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec || folder.empty()) return "/tmp";
  return folder;
}

std::expected<std::string, std::string> new_temp_id() { return utils::random_uuid(); }

}  // namespace vexorant::media
