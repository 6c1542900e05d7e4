// Writer marks: this process's, reading one back, and whether its writer is gone.
#include "utils/writer_mark.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "utils/decimal_digits.hpp"
#include "utils/siphash.hpp"

namespace vexorant::utils {

namespace {

constexpr std::size_t kTagDigits = 8;

// A fixed key: the tag is no secret, only a short stable name of the machine, its boot
// and its process space.
constexpr SipKey kTagKey = {'v', 'e', 'x', 'o', 'r', 'a', 'n', 't', '-', 'w', 'r', 'i', 't', 'e', 'r', 's'};

// The first line of a small file, without its end; empty when it cannot be read.
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  return line;
}

std::string host_and_process_space(const MachineTagSources& sources) {
  std::string machine = first_line(sources.machine_id);
  if (machine.empty()) machine = first_line(sources.older_machine_id);
  std::array<char, HOST_NAME_MAX + 1> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  // "pid:[4026531836]": the namespace the process ids of this process mean something in;
  // the same on every machine for the first one, but another for each container.
  std::array<char, 64> space{};
  const ssize_t length = ::readlink("/proc/self/ns/pid", space.data(), space.size() - 1);
  if (length > 0) space[static_cast<std::size_t>(length)] = '\0';
  return fmt::format("{}\n{}\n{}\n{}", machine, first_line(sources.boot_id), host.data(), space.data());
}

bool is_tag_digits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string machine_tag_of(const MachineTagSources& sources) {
  const std::string where = host_and_process_space(sources);
  const std::uint64_t hash =
      siphash_2_4(kTagKey, std::span(reinterpret_cast<const std::uint8_t*>(where.data()), where.size()));
  return fmt::format("{:08x}", static_cast<std::uint32_t>(hash));
}

const std::string& machine_tag() {
  static const std::string tag = machine_tag_of(MachineTagSources{});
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

namespace {

// Whether the link `link` of /proc names `folder` or something below it.
bool names_in(const std::string& link, std::string_view folder) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
  const std::string_view named(target.data(), static_cast<std::size_t>(length));
  return named.starts_with(folder) && (named.size() == folder.size() || named[folder.size()] == '/');
}

bool uses(const std::string& process, std::string_view folder) {
  for (const char* link : {"/cwd", "/exe", "/root"}) {
    if (names_in(process + link, folder)) return true;
  }
  std::error_code closed;
  for (std::filesystem::directory_iterator it(process + "/fd", closed), end; !closed && it != end;
       it.increment(closed)) {
    if (names_in(it->path().string(), folder)) return true;
  }
  return false;
}

}  // namespace

bool used_by_a_live_process(const std::filesystem::path& folder) {
  // The links of /proc name the folder as its real path.
  std::error_code missing;
  const std::filesystem::path real = std::filesystem::canonical(folder, missing);
  if (missing) return false;
  const std::string named = real.string();
  std::error_code failed;
  for (std::filesystem::directory_iterator it("/proc", failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (uses(it->path().string(), named)) return true;
  }
  return false;
}

bool is_own_entry(const std::filesystem::path& path, EntryKind kind) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  const bool right_kind = kind == EntryKind::file ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
  return right_kind && info.st_uid == ::geteuid();
}

}  // namespace vexorant::utils
