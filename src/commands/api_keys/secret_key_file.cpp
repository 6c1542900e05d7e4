// Reading and creating the secret key file.
#include "commands/api_keys/secret_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "commands/api_keys/secret_cipher.hpp"
#include "database/data_dir.hpp"
#include "json/utf8.hpp"
#include "utils/base64.hpp"
#include "utils/file_descriptor.hpp"
#include "utils/secure_random.hpp"
#include "utils/temp_file.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::api_keys {

namespace {

// Keeps the installation's 32-byte encryption key as Base64 text in the data folder.
// load_or_create_secret_key makes the folder, then either reads the existing file or creates one.
// Creation writes a temporary file, syncs it and links it under the final name, so a reader of
// that name does not meet a half-written key. Errors come back as text with the system's reason
// where there is one, and none of those built here contains key material.
std::string os_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

std::expected<std::string, std::string> read_key_file(const std::filesystem::path& path) {
  utils::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(os_error("Cannot open the secret key file", errno));
  std::string content;
  char buffer[512];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal can interrupt the read before any byte arrives; that is no failure, so the read
      // is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error("Cannot read the secret key file", errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!json::utf8::is_valid(content)) {
    return std::unexpected(std::string("The secret key file is not valid UTF-8"));
  }
  // Trimming lets a file that ends in a newline still decode.
  auto key = utils::decode_base64(utils::trim_white_space(content));
  if (!key) return std::unexpected(std::move(key.error()));
  if (key->size() != secret_key_size) return std::unexpected(std::string(invalid_secret_key_length_error));
  return key;
}

// write() may take fewer bytes than offered, so the loop drops what was written and goes on: if 20
// of the 44 characters go out, the next call gets the other 24.
std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("Cannot write the secret key file", errno));
    }
    // Without this exit a write that makes no progress would loop forever.
    if (n == 0) return std::unexpected(std::string("Cannot write the secret key file: nothing was written"));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string hex(std::string_view bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const char byte : bytes) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. The
    // byte 0xA7 gives "a7".
    text += digits[static_cast<unsigned char>(byte) >> 4];
    text += digits[static_cast<unsigned char>(byte) & 0xF];
  }
  return text;
}

std::expected<std::string, std::string> create_key_file(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& path) {
  auto key = utils::secure_random_bytes(secret_key_size);
  if (!key) return std::unexpected(std::move(key.error()));
  auto suffix = utils::secure_random_bytes(8);
  if (!suffix) return std::unexpected(std::move(suffix.error()));
  const std::string text = utils::encode_base64(*key);

  // The 16 random hex digits keep concurrent creations from sharing a temporary name. It lies in
  // the data folder itself because link() cannot cross file systems.
  const std::filesystem::path temporary = data_dir / (std::string(secret_key_file_name) + "." + hex(*suffix) + ".tmp");
  // O_EXCL refuses a name that already exists, and mode 0600 keeps other users out from the moment
  // the file appears.
  utils::FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return std::unexpected(os_error("Cannot create the secret key file", errno));
  // Gone on every path out of the creation: once linked, the key lives under its own name.
  const utils::TempFile remove_temporary(temporary);

  if (auto written = write_all(file.get(), text); !written) return std::unexpected(std::move(written.error()));
  // The content must reach the disk before the final name exists; otherwise a crash could leave
  // that name on an empty or partial key.
  if (::fsync(file.get()) != 0) return std::unexpected(os_error("Cannot sync the secret key file", errno));
  if (file.close() != 0) return std::unexpected(os_error("Cannot close the secret key file", errno));

  // link() never replaces an existing name: of two callers that both found no key file,
  // the second fails here once, and its next call reads the first one's key.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    return std::unexpected(os_error("Cannot create the secret key file", errno));
  }
  // Syncing the folder makes the new name itself durable. If this fails the caller gets an error
  // although the key file is already linked, and the next call reads that file.
  utils::FileDescriptor folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
    return std::unexpected(os_error("Cannot sync the data folder", errno));
  }
  return key;
}

}  // namespace

std::expected<std::string, std::string> load_or_create_secret_key(const std::filesystem::path& data_dir) {
  if (auto created = database::create_data_dir(data_dir); !created) {
    return std::unexpected(std::move(created.error()));
  }
  const std::filesystem::path path = data_dir / secret_key_file_name;
  struct stat metadata {};
  // Any failed stat leads to creation, not just a missing file; link() then still refuses to
  // replace a file that exists.
  if (::stat(path.c_str(), &metadata) == 0) {
    // An unreadable or malformed key file is reported and never replaced, since secrets encrypted
    // under the old key could not be opened with a new one.
    return read_key_file(path);
  }
  return create_key_file(data_dir, path);
}

}  // namespace vexorant::commands::api_keys
