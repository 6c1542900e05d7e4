// Building the command access list.
#include "config/command_access.hpp"

namespace vexorant::config {

shell::AccessList command_access_list() {
  const shell::Grant main_window{.window_patterns = {"main"}, .origin = shell::Origin::local};
  shell::AccessList list;
  for (std::string_view command : kApplicationCommands) {
    list.allowed.emplace(std::string(command), std::vector<shell::Grant>{main_window});
  }
  return list;
}

}  // namespace vexorant::config
