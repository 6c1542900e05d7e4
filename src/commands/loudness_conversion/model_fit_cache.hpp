// Where what was learned about ffmpeg binaries is kept: one file in the user's cache
// folder ($XDG_CACHE_HOME/app.vexorant.desktop/loudness_model_fit.json), since a fit is
// derived data that every data folder of the user shares and the program can always learn
// again. The folder is used as the data folder is: made owner-only (0700), and refused
// (told once in the log) when it is a link, another user's or writable by others, the
// program then keeping what it learns in memory only. A file there is believed only when
// it is a regular file of this user that nobody else may write, and holds what a fit file
// holds; anything else is ignored, so that the fit is learned again. The shared temporary folder is never used: a file of a fixed name
// there is one another user can plant.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "utils/file_descriptor.hpp"

namespace vexorant::commands::loudness_conversion {

// What was learned, by "<binary checksum>/<model revision>".
using ModelFits = std::map<std::string, bool>;

// The cache file; none when the user has no cache folder (no home folder).
std::optional<std::filesystem::path> model_fit_cache_file();

// The fits in the cache file, none when it or its folder is missing or not believed. A fit file that an
// earlier version kept beside the database is moved in first.
ModelFits read_model_fits();

// Adds one fit to the cache file, keeping what other binaries' fits it holds; fails when
// the folder is refused. The folder is made owner-only (0700), the file is written beside
// and renamed over, owner-only (0600), so that a reader never sees half of it.
std::expected<void, std::string> store_model_fit(const std::string& key, bool fits);

// Held while one program of the user learns a fit, so that the probes run once per
// binary and user: another program waits for what the first learns instead of learning
// it again. Without a cache folder of this user's own, or when the lock file there is not
// this user's own file, it holds nothing, and each learns on its own.
class FitLearningLock {
 public:
  // Waits while another program holds it, for `wait_limit` at the most; none when `stop`
  // is requested first. Past the limit the holder counts as hung (its probes' ffmpeg has
  // no time limit but its own run's stop), and this program learns on its own with a lock
  // that holds nothing: two learners agree, and each write merges what the other kept.
  static std::optional<FitLearningLock> acquire(std::stop_token stop,
                                                std::chrono::milliseconds wait_limit = kLearningWaitLimit);

  // Learning takes a minute or less on a busy machine; ten is a hang.
  static constexpr std::chrono::milliseconds kLearningWaitLimit = std::chrono::minutes(10);

  // Whether this one holds the lock (one taken past the wait limit does not).
  bool held() const { return held_.get() >= 0; }

 private:
  explicit FitLearningLock(utils::FileDescriptor held) : held_(std::move(held)) {}
  // Closing the file releases the lock.
  utils::FileDescriptor held_;
};

}  // namespace vexorant::commands::loudness_conversion
