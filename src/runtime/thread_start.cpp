// The text of a refused thread.
#include "runtime/thread_start.hpp"

namespace vexorant::runtime {

std::string thread_start_failure(const std::system_error& refused) {
  return "failed to start a thread: " + refused.code().message();
}

}  // namespace vexorant::runtime
