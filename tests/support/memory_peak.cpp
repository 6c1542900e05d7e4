// Reading VmRSS and VmHWM from /proc/self/status; "5" in /proc/self/clear_refs resets the
// high-water mark.
#include "support/memory_peak.hpp"

#include <fstream>
#include <string>
#include <string_view>

namespace vexorant::test_support {
namespace {

std::uint64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon check keeps a field from matching a longer name that begins with it. stoull skips
    // the blanks and stops at the unit.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1));
    }
  }
  return 0;
}

}  // namespace

MemoryPeak::MemoryPeak() {
  // The temporary stream closes at the end of this statement, so the reset is written before the
  // starting size is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  start_ = status_kib("VmRSS") * 1024;
}

std::uint64_t MemoryPeak::growth() const {
  const std::uint64_t peak = status_kib("VmHWM") * 1024;
  // The comparison keeps the unsigned subtraction from wrapping when the peak reads as 0.
  return peak > start_ ? peak - start_ : 0;
}

}  // namespace vexorant::test_support
