// How many cores this process may run on: the CPUs of its affinity mask, which a
// container's cpuset or `taskset` narrows, rather than every CPU the machine has.
#pragma once

namespace vexorant::runtime {

// At least 1.
unsigned usable_cores();

}  // namespace vexorant::runtime
