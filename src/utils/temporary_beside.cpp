// Temporary names beside a final file.
#include "utils/temporary_beside.hpp"

#include <atomic>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "utils/secure_random.hpp"

namespace vexorant::utils {

std::filesystem::path temporary_beside(const std::filesystem::path& final_path) {
  std::string random;
  if (auto bytes = secure_random_bytes(6)) {
    for (const char byte : *bytes) random += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  } else {
    // Without the random source the name must still differ from other writers' in this
    // process and from earlier runs; the creator opens it exclusively either way.
    static std::atomic<unsigned> counter{0};
    random = fmt::format("{:x}{:x}", std::chrono::steady_clock::now().time_since_epoch().count(), ++counter);
  }
  const std::filesystem::path name = final_path.filename();
  return final_path.parent_path() /
         ("." + name.stem().string() + "." + random + ".part" + name.extension().string());
}

}  // namespace vexorant::utils
