// Excerpts and waits for log lines.
#include "commands/transcription_core/log_excerpt.hpp"

#include <fmt/format.h>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::transcription_core {

// The dots come on top of `limit`, so a shortened text can take up to `limit` + 3 bytes.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(utils::prefix_within_bytes(text, limit)) + "...";
}

std::string compact_duration_text(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Padding to three digits keeps the place value: 1050 ms gives "050", trimmed to "05", hence
  // "1.05s". For 2000 ms nothing is left, hence "2s".
  std::string fraction = fmt::format("{:03}", ms % 1000);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? fmt::format("{}s", ms / 1000) : fmt::format("{}.{}s", ms / 1000, fraction);
}

}  // namespace vexorant::commands::transcription_core
