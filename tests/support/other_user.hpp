// Running the program as a user that no account of this machine has: root is not held by
// a process limit, and a folder of root's is no test of another user's rights. That user
// reaches nothing of the checkout or of the test's temporary folder when either sits under
// a private folder (root's home, a `mktemp -d` folder), so what it runs and reads is put
// in a folder of the test's own whose every parent it may pass through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vexorant::test_support {

// An id that no account has, drawn once per test process: a limit on a user's processes
// counts every process of that id on the machine, so two suites at once must not share it.
uid_t unused_user_id();

// Gives `path` and everything under it to the unused user (links themselves, not what they
// name). False, with a test failure naming the entry, when one could not be given.
bool give_to_unused_user(const std::filesystem::path& path);

// A folder of the test's own that the unused user can reach: made in the first of the
// temporary folder, /tmp, /var/tmp and /dev/shm whose parents all let others through, and
// removed with everything in it. Empty (reason() says why) when none does.
class ReachableFolder {
 public:
  ReachableFolder();

  bool made() const { return folder_.has_value(); }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& path() const { return folder_->path(); }

 private:
  std::optional<TempDir> folder_;
  std::string reason_;
};

// A copy of the program at `program` in `folder`, with what it finds beside itself: its
// media sidecars (links to the system's tools) with their signed checksums, and the window
// module. The copy's path; empty, with a test failure, when something could not be copied.
std::filesystem::path copy_program(const std::filesystem::path& program, const std::filesystem::path& folder);

// The environment entries that run a program as the unused user with its own cache folder
// in `home` (the shared one of the suite may be out of its reach), holding a copy of what
// the suite learned there, so that the program does not learn it again beside the test.
std::vector<std::string> unused_user_cache_entries(const std::filesystem::path& home);

}  // namespace vexorant::test_support
