// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <filesystem>

namespace vexorant::test_support {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vexorant::test_support
