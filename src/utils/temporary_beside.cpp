// Temporary names beside a final file, and the removal of those whose writer is gone.
#include "utils/temporary_beside.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "utils/secure_random.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::utils {

namespace {

constexpr std::string_view kPartMark = ".part";
constexpr std::size_t kRandomDigits = 12;

std::string random_digits() {
  if (auto bytes = secure_random_bytes(kRandomDigits / 2)) {
    std::string digits;
    for (const char byte : *bytes) digits += fmt::format("{:02x}", static_cast<unsigned char>(byte));
    return digits;
  }
  // Without the random source the name must still differ from other writers' in this
  // process and from earlier runs; the creator opens it exclusively either way.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return fmt::format("{:012x}", (now ^ (++counter << 40)) & 0xffff'ffff'ffffULL);
}

bool is_random_digits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The writer of `name` when it is a temporary `temporary_beside` names for a final file of
// `stem` and `extension` on this machine; none for any other name.
std::optional<pid_t> writer_of(std::string_view name, std::string_view stem, std::string_view extension) {
  const std::string head = fmt::format(".{}.", stem);
  const std::string tail = fmt::format("{}{}", kPartMark, extension);
  if (!name.starts_with(head) || !name.ends_with(tail) || name.size() < head.size() + tail.size()) return std::nullopt;
  std::string_view tag = name.substr(head.size(), name.size() - head.size() - tail.size());
  // "<mark>-<random digits>"
  if (tag.size() <= kRandomDigits + 1 || tag[tag.size() - kRandomDigits - 1] != '-') return std::nullopt;
  if (!is_random_digits(tag.substr(tag.size() - kRandomDigits))) return std::nullopt;
  tag.remove_suffix(kRandomDigits + 1);
  return writer_here(tag);
}

}  // namespace

std::filesystem::path temporary_beside(const std::filesystem::path& final_path) {
  const std::filesystem::path name = final_path.filename();
  return final_path.parent_path() / fmt::format(".{}.{}-{}{}{}", name.stem().string(), writer_mark(), random_digits(),
                                                kPartMark, name.extension().string());
}

void remove_abandoned_temporaries_of(const std::filesystem::path& final_path) {
  const std::filesystem::path name = final_path.filename();
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  const std::filesystem::path folder = final_path.parent_path();
  std::error_code failed;
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  for (std::filesystem::directory_iterator it(where, failed), end; !failed && it != end; it.increment(failed)) {
    const std::optional<pid_t> writer = writer_of(it->path().filename().native(), stem, extension);
    if (!writer || !writer_is_gone(*writer) || !is_own_entry(it->path(), EntryKind::file)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace vexorant::utils
