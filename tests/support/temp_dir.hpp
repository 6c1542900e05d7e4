// A fresh folder under the system's temporary folder (or a given one), removed with
// everything in it.
#pragma once

#include <filesystem>

namespace vexorant::test_support {

class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vexorant::test_support
