// Small sequential numbers for threads, as shown in "(tid:N)".
#pragma once

#include <cstdint>

namespace vexorant::logger {

// The calling thread's number: 1 for the process's main thread, then 2, 3, ... in the order in
// which threads first ask. A thread keeps its number for its lifetime.
std::uint64_t thread_number() noexcept;

}  // namespace vexorant::logger
