// How far this process's resident memory rose while a piece of work ran: the kernel's
// high-water mark is reset to the present size first, so that what ran before (other
// tests, the sanitizers' own tables) does not count.
#pragma once

#include <cstdint>

namespace vexorant::test_support {

class MemoryPeak {
 public:
  // Resets the high-water mark and notes the present size.
  MemoryPeak();

  // Bytes by which the high-water mark rose above the size at the start; 0 when the
  // kernel does not tell.
  std::uint64_t growth() const;

 private:
  std::uint64_t start_ = 0;
};

}  // namespace vexorant::test_support
