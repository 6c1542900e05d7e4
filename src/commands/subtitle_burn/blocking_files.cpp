// Blocking-pool file work.
#include "commands/subtitle_burn/blocking_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "json/utf8.hpp"

namespace vexorant::commands::subtitle_burn {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto read = run_blocking([path]() -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // The size it has now in one read; whatever a growing file adds after that, or a file
    // that tells no size, comes through the stream as before.
    std::string content;
    const std::streamoff size = in.tellg();
    if (size > 0 && in.seekg(0)) {
      // Read straight into the text's room, which is not cleared first.
      content.resize_and_overwrite(static_cast<std::size_t>(size), [&in](char* room, std::size_t length) {
        in.read(room, static_cast<std::streamsize>(length));
        return static_cast<std::size_t>(in.gcount());
      });
      if (in.bad()) return std::nullopt;
      in.clear();
    } else {
      in.clear();
      in.seekg(0);
    }
    content.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    if (!json::utf8::is_valid(content)) return std::nullopt;
    return content;
  });
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool write_whole_file(const std::filesystem::path& path, std::string_view content) {
  return run_blocking([path, text = std::string(content)] {
           std::ofstream out(path, std::ios::binary | std::ios::trunc);
           if (!out) return false;
           out.write(text.data(), static_cast<std::streamsize>(text.size()));
           out.close();
           return !out.fail();
         })
      .value_or(false);
}

bool copy_one_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return run_blocking([from, to] {
           std::error_code error;
           return std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error) && !error;
         })
      .value_or(false);
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace vexorant::commands::subtitle_burn
