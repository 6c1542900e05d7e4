// Blocking-pool file work.
#include "commands/subtitle_burn/blocking_files.hpp"

#include <fstream>
#include <system_error>

#include "json/utf8.hpp"
#include "utils/regular_file.hpp"

namespace vexorant::commands::subtitle_burn {

// Reading, writing and copying each hand the pool a closure that owns copies of its arguments. Two
// layers of failure become one answer: an empty outer result means the pool lost the work, and the
// inner result tells whether the work itself succeeded.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto read = run_blocking([path]() -> std::optional<std::string> {
    auto content = utils::read_regular_file(path);
    if (!content || !json::utf8::is_valid(*content)) return std::nullopt;
    return std::move(*content);
  });
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool write_whole_file(const std::filesystem::path& path, std::string_view content) {
  return run_blocking([path, text = std::string(content)] {
           std::ofstream out(path, std::ios::binary | std::ios::trunc);
           if (!out) return false;
           out.write(text.data(), static_cast<std::streamsize>(text.size()));
           // Closing flushes the buffer, so a late write error may show only here; the state is
           // therefore checked afterwards.
           out.close();
           return !out.fail();
         })
      .value_or(false);
}

bool copy_one_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return run_blocking([from, to] {
           std::error_code error;
           // With these options an existing target is reported as an error and left untouched.
           return std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error) && !error;
         })
      .value_or(false);
}

// Runs on the calling thread, not on the pool.
bool is_existing_file(const std::filesystem::path& path) { return utils::is_regular_file(path); }

}  // namespace vexorant::commands::subtitle_burn
