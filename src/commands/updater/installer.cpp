// Writing and starting the installer.
#include "commands/updater/installer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "runtime/process.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::updater {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallerName = "vexorant-update-installer";

std::string errno_text(int error) { return std::strerror(error); }

// A fresh folder only this user can enter; it goes, with all it holds, with its owner.
std::expected<utils::TempFile, std::string> make_private_folder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("no temporary directory: " + ec.message());
  auto folder = utils::TempFile::create_folder(base, "vexorant-update-");
  if (!folder) return std::unexpected("the installer folder could not be made: " + folder.error().message());
  return std::move(*folder);
}

// Creates the file (it must not exist yet), owner-only and executable.
std::expected<void, std::string> write_installer(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected("the installer could not be written: " + errno_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected("the installer could not be written: " + errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected("the installer could not be written: " + errno_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> install_update(const FoundUpdate& update, std::string_view package) {
  if (auto verified = verify_package_signature(update.key, package, update.package.signature); !verified) {
    return std::unexpected("refusing a package that does not verify: " + verified.error());
  }
  // The installer has ended (or never started) whenever this returns; what it copied
  // elsewhere is its own, the folder is ours and goes with `folder`.
  auto folder = make_private_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));

  const fs::path installer = folder->path() / kInstallerName;
  if (auto written = write_installer(installer, package); !written) return std::unexpected(std::move(written.error()));

  // In a session of its own, so that it can end the program it replaces and go on.
  const auto ran = runtime::run_process({.program = installer, .args = {}, .working_dir = folder->path()},
                                        {.discard_output = true, .own_session = true});
  if (!ran) return std::unexpected("the installer could not be started: " + ran.error());
  if (!ran->succeeded()) {
    return std::unexpected(ran->exit_code
                               ? fmt::format("the installer exited with status {}", *ran->exit_code)
                               : fmt::format("the installer was ended by signal {}", ran->term_signal.value_or(0)));
  }
  return {};
}

}  // namespace vexorant::commands::updater
