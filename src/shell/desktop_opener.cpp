// The freedesktop.org opener: helper lookup, file URIs and the mapping of helper outcomes
// to opener failures.
#include "shell/desktop_opener.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "runtime/process.hpp"
#include "shell/path_encoding.hpp"

namespace vexorant::shell {

namespace {

// xdg-open's documented exit status for "one of the files passed did not exist".
constexpr int kXdgOpenFileMissing = 2;

constexpr std::string_view kFileManagerName = "org.freedesktop.FileManager1";
constexpr std::string_view kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr std::string_view kShowItems = "org.freedesktop.FileManager1.ShowItems";

OpenerError platform_error(std::string message) { return OpenerError{std::nullopt, std::move(message)}; }

OpenerError io_error(std::errc kind, std::string message) { return OpenerError{kind, std::move(message)}; }

std::vector<std::filesystem::path> path_folders() {
  std::vector<std::filesystem::path> folders;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string_view folder = rest.substr(0, end);
    // Empty and relative entries would make the lookup depend on the working folder.
    if (!folder.empty() && folder.front() == '/') {
      folders.emplace_back(folder);
    }
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return folders;
}

// The absolute form of an existing entry, or the I/O failure of looking at it.
std::expected<std::filesystem::path, OpenerError> existing_absolute(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(io_error(std::errc::invalid_argument, "the path holds a NUL byte"));
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (!error) {
    (void)std::filesystem::status(absolute, error);
  }
  if (error) {
    return std::unexpected(io_error(static_cast<std::errc>(error.value()), error.message()));
  }
  return absolute;
}

// The folder that holds the entry; "/" holds itself.
std::filesystem::path containing_folder(std::filesystem::path absolute) {
  if (!absolute.has_filename() && absolute.has_relative_path()) {
    absolute = absolute.parent_path();  // "/a/b/" names "/a/b"
  }
  return absolute.parent_path();
}

// Runs one helper to its end and reads its outcome.
OpenerResult run_helper(const std::filesystem::path& program, std::vector<std::string> args) {
  const std::string name = program.filename().string();
  for (const auto& arg : args) {
    // The argument list is handed over as C strings: a NUL byte would cut it short and
    // hand the helper a different target than the one that was checked.
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(platform_error(fmt::format("{}: an argument holds a NUL byte", name)));
    }
  }
  // Only the helper itself is waited for: the application it starts may run for hours.
  auto ran = runtime::run_process({.program = program, .args = std::move(args), .working_dir = std::nullopt},
                                  {.discard_output = true});
  if (!ran) {
    return std::unexpected(platform_error(std::move(ran.error())));
  }
  if (ran->exit_code == 0) {
    return {};
  }
  if (ran->exit_code) {
    if (name == "xdg-open" && *ran->exit_code == kXdgOpenFileMissing) {
      return std::unexpected(io_error(std::errc::no_such_file_or_directory, "xdg-open found no such file"));
    }
    return std::unexpected(platform_error(fmt::format("{} failed with exit status {}", name, *ran->exit_code)));
  }
  return std::unexpected(platform_error(fmt::format("{} was ended by signal {}", name, ran->term_signal.value_or(0))));
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute_path) {
  return "file://" + percent_encode_path(absolute_path.native());
}

DesktopOpener::DesktopOpener() : DesktopOpener(path_folders()) {}

DesktopOpener::DesktopOpener(std::vector<std::filesystem::path> search_path) : search_path_(std::move(search_path)) {}

std::optional<std::filesystem::path> DesktopOpener::find_program(std::string_view name) const {
  for (const auto& folder : search_path_) {
    std::filesystem::path candidate = folder / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

OpenerResult DesktopOpener::open_with_desktop(const std::string& target) const {
  if (auto xdg_open = find_program("xdg-open")) {
    return run_helper(*xdg_open, {target});
  }
  if (auto gio = find_program("gio")) {
    return run_helper(*gio, {"open", "--", target});
  }
  return std::unexpected(platform_error("no desktop opener found (xdg-open, gio)"));
}

OpenerResult DesktopOpener::show_in_file_manager(const std::string& uri) const {
  if (auto gdbus = find_program("gdbus")) {
    // gdbus reads its method arguments as GVariant text; the URI is percent-encoded, so
    // it holds no quote or backslash that could end the string early.
    return run_helper(*gdbus, {"call", "--session", "--dest", std::string(kFileManagerName), "--object-path",
                               std::string(kFileManagerPath), "--method", std::string(kShowItems),
                               fmt::format("['{}']", uri), "\"\""});
  }
  if (auto dbus_send = find_program("dbus-send")) {
    // dbus-send splits array items at commas; the percent-encoded URI holds none.
    return run_helper(*dbus_send, {"--session", "--print-reply", fmt::format("--dest={}", kFileManagerName),
                                   std::string(kFileManagerPath), std::string(kShowItems),
                                   fmt::format("array:string:{}", uri), "string:"});
  }
  return std::unexpected(platform_error("no D-Bus client found (gdbus, dbus-send)"));
}

OpenerResult DesktopOpener::open_path(const std::filesystem::path& path) {
  auto absolute = existing_absolute(path);
  if (!absolute) {
    return std::unexpected(std::move(absolute.error()));
  }
  return open_with_desktop(file_uri(*absolute));
}

OpenerResult DesktopOpener::open_url(std::string_view url) { return open_with_desktop(std::string(url)); }

OpenerResult DesktopOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  auto absolute = existing_absolute(path);
  if (!absolute) {
    return std::unexpected(std::move(absolute.error()));
  }
  if (show_in_file_manager(file_uri(*absolute))) {
    return {};
  }
  // Without a file manager on the bus, the folder itself is the next best thing.
  return open_with_desktop(file_uri(containing_folder(*absolute)));
}

}  // namespace vexorant::shell
