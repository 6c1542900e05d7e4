// The text of a refused thread.
#include "runtime/thread_start.hpp"

namespace vexorant::runtime {

std::string thread_start_failure(const std::system_error& refused, std::string_view what) {
  return "failed to start " + std::string(what) + ": " + refused.code().message();
}

}  // namespace vexorant::runtime
