// A small disk for the tests of a full one: a tmpfs of a given size mounted on a folder
// (the tests run as root), which a filler file can fill to the last byte and give back.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vexorant::test_support {

class SmallDisk {
 public:
  static constexpr std::uintmax_t page = 4096;

  // Mounts a tmpfs of `pages` pages on `folder`, made when missing; unmounted when it goes.
  SmallDisk(std::filesystem::path folder, std::uintmax_t pages);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // False where the mount was refused (no root): the calling test should skip.
  bool mounted() const { return mounted_; }

  // Takes every free byte with a filler file, so that the next write that needs room fails
  // with ENOSPC; false when the filler could not be made.
  bool fill();
  // Removes the filler again.
  void free_up();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace vexorant::test_support
