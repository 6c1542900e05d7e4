// Creating the application data folder.
#include "database/data_dir.hpp"

#include "utils/private_dir.hpp"

namespace vexorant::database {

// Hands the work to utils::create_private_dir and, when that fails, returns its error text behind
// a fixed prefix naming the step.
std::expected<void, std::string> create_data_dir(const std::filesystem::path& folder) {
  if (auto created = utils::create_private_dir(folder); !created) {
    return std::unexpected("could not create the data folder: " + created.error());
  }
  return {};
}

}  // namespace vexorant::database
