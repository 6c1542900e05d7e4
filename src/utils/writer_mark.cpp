// Writer marks: this process's, reading one back, and whether its writer is gone.
#include "utils/writer_mark.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "utils/decimal_digits.hpp"
#include "utils/siphash.hpp"

namespace vexorant::utils {

namespace {

constexpr std::size_t kTagDigits = 8;

// A fixed key: the tag is no secret, only a short stable name of the host and its process
// space.
constexpr SipKey kTagKey = {'v', 'e', 'x', 'o', 'r', 'a', 'n', 't', '-', 'w', 'r', 'i', 't', 'e', 'r', 's'};

std::string host_and_process_space() {
  std::array<char, HOST_NAME_MAX + 1> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  // "pid:[4026531836]": the namespace the process ids of this process mean something in.
  std::array<char, 64> space{};
  const ssize_t length = ::readlink("/proc/self/ns/pid", space.data(), space.size() - 1);
  if (length > 0) space[static_cast<std::size_t>(length)] = '\0';
  return fmt::format("{}\n{}", host.data(), space.data());
}

bool is_tag_digits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

const std::string& machine_tag() {
  static const std::string tag = [] {
    const std::string where = host_and_process_space();
    const std::uint64_t hash =
        siphash_2_4(kTagKey, std::span(reinterpret_cast<const std::uint8_t*>(where.data()), where.size()));
    return fmt::format("{:08x}", static_cast<std::uint32_t>(hash));
  }();
  return tag;
}

std::string writer_mark() { return fmt::format("{}-{}", ::getpid(), machine_tag()); }

std::optional<pid_t> writer_here(std::string_view mark) {
  const std::size_t dash = mark.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = mark.substr(0, dash);
  const std::string_view tag = mark.substr(dash + 1);
  if (tag.size() != kTagDigits || !is_tag_digits(tag) || tag != machine_tag()) return std::nullopt;
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  const std::optional<std::uint64_t> pid = parse_decimal_digits(digits);
  if (!pid || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

bool writer_is_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

bool is_own_entry(const std::filesystem::path& path, EntryKind kind) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  const bool right_kind = kind == EntryKind::file ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
  return right_kind && info.st_uid == ::geteuid();
}

}  // namespace vexorant::utils
