// Temporary names beside a final file, and the removal of those whose writer is gone.
#include "utils/temporary_beside.hpp"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "utils/secure_random.hpp"

namespace vexorant::utils {

namespace {

constexpr std::string_view kPartMark = ".part";

bool is_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The writer's process id of a name `temporary_beside` made, none for any other name.
std::optional<pid_t> writer_of(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  // The final extension has no dot in it; what precedes it ends with ".part".
  std::string_view rest = name.substr(1);
  if (!rest.ends_with(kPartMark)) {
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, dot);
    if (!rest.ends_with(kPartMark)) return std::nullopt;
  }
  rest.remove_suffix(kPartMark.size());
  const std::size_t tag_start = rest.rfind('.');
  if (tag_start == std::string_view::npos) return std::nullopt;
  const std::string_view tag = rest.substr(tag_start + 1);
  const std::size_t dash = tag.find('-');
  if (dash == std::string_view::npos || !is_hex(tag.substr(dash + 1))) return std::nullopt;
  const std::string_view digits = tag.substr(0, dash);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Only a process that is certainly gone counts as dead: a process of another user still
// lives (EPERM), and a reused id is taken as the writer, leaving its file alone.
bool is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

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
  return final_path.parent_path() / fmt::format(".{}.{}-{}{}{}", name.stem().string(), ::getpid(), random, kPartMark,
                                                name.extension().string());
}

void remove_abandoned_temporaries(const std::filesystem::path& folder) {
  std::error_code failed;
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  for (std::filesystem::directory_iterator it(where, failed), end; !failed && it != end; it.increment(failed)) {
    const std::optional<pid_t> writer = writer_of(it->path().filename().native());
    if (!writer || !is_gone(*writer)) continue;
    // Only a regular file: a folder or a link of that name is no temporary of ours.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(it->symlink_status(ignored))) continue;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace vexorant::utils
