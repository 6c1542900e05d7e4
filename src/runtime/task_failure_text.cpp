// Reading the message out of a task's stored exception.
#include "runtime/task_failure_text.hpp"

namespace vexorant::runtime {

std::string task_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the task ended abnormally";
  }
}

}  // namespace vexorant::runtime
