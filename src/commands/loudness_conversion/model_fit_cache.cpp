// The user's cache of model fits.
#include "commands/loudness_conversion/model_fit_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/loudness_conversion/log_target.hpp"
#include "config/identity.hpp"
#include "database/database_state.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"
#include "utils/private_dir.hpp"
#include "utils/user_cache_dir.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCacheFile = "loudness_model_fit.json";
constexpr std::string_view kLockFile = "loudness_model_fit.lock";
// How often a program waiting for another's learning looks again: the probes take
// seconds, so a fifth of one is soon enough and costs nothing.
constexpr auto kLockPoll = std::chrono::milliseconds(200);

std::optional<fs::path> cache_dir() { return utils::user_cache_dir(config::kIdentifier); }

std::string system_text(int error) { return std::generic_category().message(error); }

// The cache folder, opened; none without one, or when it is not this user's alone (a
// link, another user's, writable by others), which is told: the program then keeps what
// it learns in memory only (and asks here no more), and learns it again in its next run.
std::optional<utils::FileDescriptor> open_cache_dir(std::string* refusal = nullptr) {
  const auto dir = cache_dir();
  if (!dir) return std::nullopt;
  auto opened = utils::open_private_dir(*dir);
  if (opened) return std::move(*opened);
  logger::warn(log_target, "[Sub:Normalize] The cache folder is not used, so what is learned of ffmpeg is kept for "
               "this run only: {}", opened.error());
  if (refusal != nullptr) *refusal = opened.error();
  return std::nullopt;
}

// The fits of `name` in the folder `at`, none when it is missing or not to be believed:
// opened without following a link and checked on the open descriptor, so that what is
// checked is what is read.
std::optional<ModelFits> read_fit_file(int at, const fs::path& name) {
  const utils::FileDescriptor fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    logger::debug(log_target, "[Sub:Normalize] Ignoring a model fit file that is not this user's alone");
    return std::nullopt;
  }
  // A fit file holds a few short entries; anything far larger is not one.
  constexpr off_t kMostBytes = 64 * 1024;
  if (info.st_size > kMostBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  ModelFits fits;
  for (const auto& [key, value] : document.items()) {
    // A file with anything else in it was not written by this program.
    if (!value.is_boolean()) return std::nullopt;
    fits[key] = value.get<bool>();
  }
  return fits;
}

// A file of the cache folder being written, removed unless renamed into place.
class FreshFile {
 public:
  FreshFile(int at, std::string name) : at_(at), name_(std::move(name)) {}
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  ~FreshFile() {
    if (!name_.empty()) ::unlinkat(at_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void keep() { name_.clear(); }

 private:
  int at_;
  std::string name_;
};

// Writes the fits into the cache folder `at`: beside and renamed over, owner-only (0600),
// so that a reader never sees half of it.
std::expected<void, std::string> write_fit_file(int at, const ModelFits& fits) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [key, fit] : fits) document[key] = fit;
  const std::string text = document.dump(2) + "\n";
  const std::string fresh_name = fmt::format("{}.{}.new", kCacheFile, ::getpid());
  // Exclusive: a file or link of that name is never written through.
  utils::FileDescriptor fd(::openat(at, fresh_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(system_text(errno));
  FreshFile fresh(at, fresh_name);
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(system_text(n < 0 ? errno : ENOSPC));
    put += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0) return std::unexpected(system_text(errno));
  if (::renameat(at, fresh.name().c_str(), at, std::string(kCacheFile).c_str()) != 0) {
    return std::unexpected(system_text(errno));
  }
  fresh.keep();
  return {};
}

// An earlier version kept the fits beside the database. They are read once and moved
// into the cache, so that what that version learned is not learned again.
void move_in_earlier_fits(int cache, ModelFits& fits) {
  const auto data_dir = database::get_data_dir();
  if (!data_dir) return;
  const fs::path earlier = *data_dir / kCacheFile;
  std::error_code absent;
  if (!fs::exists(fs::symlink_status(earlier, absent))) return;
  if (auto found = read_fit_file(AT_FDCWD, earlier)) {
    ModelFits merged = *found;
    for (const auto& [key, fit] : fits) merged[key] = fit;
    if (auto written = write_fit_file(cache, merged); !written) {
      logger::debug(log_target, "[Sub:Normalize] The earlier model fit file could not be moved: {}", written.error());
      return;
    }
    fits = std::move(merged);
  }
  // Ours by its name and place; one not to be believed is learned again all the same.
  std::error_code ignored;
  fs::remove(earlier, ignored);
}

}  // namespace

std::optional<fs::path> model_fit_cache_file() {
  auto dir = cache_dir();
  if (!dir) return std::nullopt;
  return *dir / kCacheFile;
}

ModelFits read_model_fits() {
  const auto dir = open_cache_dir();
  if (!dir) return {};
  ModelFits fits = read_fit_file(dir->get(), kCacheFile).value_or(ModelFits{});
  move_in_earlier_fits(dir->get(), fits);
  return fits;
}

std::expected<void, std::string> store_model_fit(const std::string& key, bool fits) {
  if (!cache_dir()) return std::unexpected(std::string("there is no cache folder (HOME is not set)"));
  std::string refusal;
  const auto dir = open_cache_dir(&refusal);
  if (!dir) return std::unexpected(fmt::format("the cache folder is not used: {}", refusal));
  ModelFits all = read_fit_file(dir->get(), kCacheFile).value_or(ModelFits{});
  all[key] = fits;
  return write_fit_file(dir->get(), all);
}

std::optional<FitLearningLock> FitLearningLock::acquire(std::stop_token stop, std::chrono::milliseconds wait_limit) {
  // Without a folder of its own, no other program of the user can be told apart from
  // another user's: this one learns on its own.
  const auto dir = open_cache_dir();
  if (!dir) return FitLearningLock(utils::FileDescriptor{});
  utils::FileDescriptor fd(
      ::openat(dir->get(), std::string(kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return FitLearningLock(utils::FileDescriptor{});
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    logger::debug(log_target, "[Sub:Normalize] Ignoring a learning lock that is not this user's own file");
    return FitLearningLock(utils::FileDescriptor{});
  }
  // Waits out another program's learning and nothing else: any other failure of the lock
  // only means this program learns on its own.
  const auto give_up_at = std::chrono::steady_clock::now() + wait_limit;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FitLearningLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return FitLearningLock(utils::FileDescriptor{});
    if (std::chrono::steady_clock::now() >= give_up_at) {
      logger::warn(log_target, "[Sub:Normalize] Another program has been learning ffmpeg's fit for {} s; this one "
                   "learns it on its own",
                   std::chrono::duration_cast<std::chrono::seconds>(wait_limit).count());
      return FitLearningLock(utils::FileDescriptor{});
    }
    if (!runtime::sleep_for(kLockPoll, stop)) return std::nullopt;
  }
}

}  // namespace vexorant::commands::loudness_conversion
