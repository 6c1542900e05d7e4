// The text of a task that ended with an exception instead of a result, for the error a
// run reports and the log line it writes.
#pragma once

#include <exception>
#include <string>

namespace vexorant::runtime {

// The exception's own message, or a fixed text for one that is no std::exception.
std::string task_failure_text(const std::exception_ptr& failure);

}  // namespace vexorant::runtime
