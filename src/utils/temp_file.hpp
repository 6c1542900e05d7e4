// A temporary file as an object: it removes itself when it goes, unless kept. Every way
// out of the work that made it (a failure, a cancel, an early return) so leaves nothing
// behind, and what is to outlive the work is said once, by keeping it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vexorant::utils {

class TempFile {
 public:
  // Owns nothing.
  TempFile() = default;
  // Owns what is at `path` (a file, or a folder with all it holds), made by someone else:
  // a tool's output, a file opened for writing here, a private folder.
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Creates the file empty, readable and writable by this user only, and fails when
  // anything (a file, a link) is already there: a tool then writes into a file that nobody
  // else can have planted or read.
  static std::expected<TempFile, std::string> create(std::filesystem::path path);

  // A fresh folder "<parent>/<prefix><writer mark>-" and six random letters and digits
  // ("vexorant_model_probe_4711-3f09c2d1-Xq3ZrT"), which only this user can enter; the
  // system's reason when it cannot be made. The writer's mark lets a later run remove the
  // folder when its writer was killed (`remove_abandoned_folder`).
  static std::expected<TempFile, std::error_code> create_folder(const std::filesystem::path& parent,
                                                                std::string_view prefix);

  // Removes `path` with all it holds when it is a folder of this user that `create_folder`
  // made with `prefix` on this machine, for a writer that is gone, and no live process
  // uses it (`used_by_a_live_process`); true when it did. Anything else is left alone.
  static bool remove_abandoned_folder(const std::filesystem::path& path, std::string_view prefix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  // Empty when nothing is owned (moved from, kept or removed).
  const std::filesystem::path& path() const { return path_; }
  explicit operator bool() const { return !path_.empty(); }

  // Gives the file up: it stays, and its path is returned.
  std::filesystem::path keep();

  // Removes it now; a failure is ignored. Nothing is owned afterwards.
  void remove();

 private:
  std::filesystem::path path_;
};

}  // namespace vexorant::utils
