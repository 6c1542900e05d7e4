#include "main/process_memory.hpp"

#include <malloc.h>

namespace vexorant::main {

void keep_freed_memory_for_reuse() {
  constexpr int kMiB = 1024 * 1024;
  // Each setting is a hint: the allocator works as before should one be refused.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  ::mallopt(M_TRIM_THRESHOLD, 128 * kMiB);
  ::mallopt(M_TOP_PAD, 16 * kMiB);
}

}  // namespace vexorant::main
