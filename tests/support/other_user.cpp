// Running the program as an unused user id: the id, a folder it can reach, the program
// copied there.
#include "support/other_user.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vexorant::test_support {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIdentifier = "app.vexorant.desktop";
constexpr std::string_view kFitFile = "loudness_model_fit.json";

// Whether another user may pass through every folder from the root down to `folder`.
bool others_pass_through(const fs::path& folder) {
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  if (error) return false;
  fs::path walked = real.root_path();
  for (const fs::path& part : real.relative_path()) {
    walked /= part;
    struct stat status {};
    if (::stat(walked.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || (status.st_mode & S_IXOTH) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

uid_t unused_user_id() {
  static const uid_t user = [] {
    for (uid_t candidate = 61234 + static_cast<uid_t>(::getpid() % 20000);; ++candidate) {
      if (::getpwuid(candidate) == nullptr) return candidate;
    }
  }();
  return user;
}

bool give_to_unused_user(const fs::path& path) {
  const uid_t user = unused_user_id();
  if (::lchown(path.c_str(), user, user) != 0) {
    ADD_FAILURE() << "could not give " << path << " to user " << user;
    return false;
  }
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(path, error))) return true;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (::lchown(entry.path().c_str(), user, user) != 0) {
      ADD_FAILURE() << "could not give " << entry.path() << " to user " << user;
      return false;
    }
  }
  return true;
}

ReachableFolder::ReachableFolder() {
  std::error_code error;
  std::vector<fs::path> candidates;
  if (const fs::path temp = fs::temp_directory_path(error); !error) candidates.push_back(temp);
  for (const char* shared : {"/tmp", "/var/tmp", "/dev/shm"}) candidates.emplace_back(shared);
  for (const fs::path& candidate : candidates) {
    if (!others_pass_through(candidate)) continue;
    folder_.emplace(candidate);
    // Others may pass through, never list or change it.
    fs::permissions(folder_->path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return;
  }
  reason_ = "no temporary folder that another user can reach (TMPDIR, /tmp, /var/tmp and /dev/shm are private)";
}

fs::path copy_program(const fs::path& program, const fs::path& folder) {
  const fs::path beside = program.parent_path();
  const fs::path copy = folder / program.filename();
  std::error_code error;
  fs::copy_file(program, copy, error);
  if (error) {
    ADD_FAILURE() << "could not copy " << program << ": " << error.message();
    return {};
  }
  // The sidecars are links to the system's tools, which every user may run; the manifest
  // and its signature are read beside the program, the window module is opened from there.
  for (const char* name : {"binaries", "checksums.json", "checksums.sig", "vexorant-window.so"}) {
    if (!fs::exists(fs::symlink_status(beside / name))) continue;
    fs::copy(beside / name, folder / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
      ADD_FAILURE() << "could not copy " << beside / name << ": " << error.message();
      return {};
    }
  }
  return copy;
}

std::vector<std::string> unused_user_cache_entries(const fs::path& home) {
  const fs::path cache = home / "cache";
  fs::create_directories(cache / kIdentifier);
  if (const char* shared = std::getenv("XDG_CACHE_HOME"); shared != nullptr && *shared != '\0') {
    std::error_code absent;
    fs::copy_file(fs::path(shared) / kIdentifier / kFitFile, cache / kIdentifier / kFitFile, absent);
  }
  fs::permissions(cache / kIdentifier, fs::perms::owner_all);
  give_to_unused_user(cache);
  return {"XDG_CACHE_HOME=" + cache.string()};
}

}  // namespace vexorant::test_support
