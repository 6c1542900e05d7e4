// The update facility: an updater built from the settings with its before-exit hook,
// manifest time-out and proxy; its check of the release manifest; and the download of the
// package it found, verified against the configured key before anyone sees the bytes.
//
//   auto updater = UpdaterBuilder(configured_updater_settings()).timeout(15s).build();
//   auto found = updater->check();            // none, a newer release, or an error text
//   auto bytes = download_update(**found, on_chunk, on_finish);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/updater/package_signature.hpp"
#include "commands/updater/release_manifest.hpp"
#include "commands/updater/updater_settings.hpp"
#include "config/semantic_version.hpp"

namespace vexorant::commands::updater {

// The kind of package this build installs from. A plain build is none of the packaged
// kinds, so its package is looked up under "<os>-<arch>" alone.
inline constexpr std::string_view kPackageKind = "unknown";

// The longest release manifest read; a longer one fails the request for it (its notes
// would otherwise travel back to the page whatever their size).
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{4} << 20;
// The largest package downloaded. It is held in memory until it is installed, so a
// server must not be able to make it grow without end.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

// A release newer than the running one, with what its download and installation need.
struct FoundUpdate {
  std::string version;  // as the manifest gives it
  std::optional<std::string> notes;
  std::optional<std::int64_t> published_at;  // Unix seconds
  PackageLocation package;
  // Taken over from the updater that found it. The download has no time-out.
  std::optional<std::string> proxy;
  UpdateKey key;
  std::function<void()> before_exit;
};

class Updater {
 public:
  // Asks the endpoints in order. 204 means no update at once; a 2xx answer that is not
  // JSON fails the check at once; any other failure goes on with the next endpoint. A
  // manifest without a package for this platform fails the check, even when its version
  // is not newer; with the package, a newer version is a found update and any other is
  // none.
  // `stop` (the program's) ends a request in flight at once and fails the check.
  std::expected<std::optional<FoundUpdate>, std::string> check(std::stop_token stop = {}) const;

 private:
  friend class UpdaterBuilder;
  Updater() = default;

  std::vector<std::string> endpoints_;
  UpdateKey key_;
  config::SemanticVersion running_;
  std::function<void()> before_exit_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::string> proxy_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // Runs when the process ends after the installer has taken the update over.
  UpdaterBuilder& before_exit(std::function<void()> hook);
  // Of each manifest request; none: no total time, only the process-wide idle and rate
  // limits of an update.
  UpdaterBuilder& timeout(std::optional<std::chrono::milliseconds> limit);
  UpdaterBuilder& proxy(std::string url);

  // Refuses settings without an endpoint, with an endpoint that the address rules refuse,
  // or with a key that does not read.
  std::expected<Updater, std::string> build() const;

 private:
  UpdaterSettings settings_;
  std::function<void()> before_exit_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::string> proxy_;
};

// Called for every received piece of the package, in order, with its size and the
// announced length (the Content-Length header as a plain decimal number, "+" allowed).
using ChunkHandler = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;

// Fetches the package and checks its signature. `on_finish` is called once the whole body
// has arrived, before the check; a status other than 2xx calls neither handler. The
// download takes no more than the Content-Length the server announces (a body that runs
// past it fails), never more than `kMaxPackageBytes`. It has no time limit of its own: it
// fails at the process-wide idle and rate limits of an update, and at once when `stop`
// (the program's) is requested.
std::expected<std::string, std::string> download_update(const FoundUpdate& update, const ChunkHandler& on_chunk,
                                                        const std::function<void()>& on_finish,
                                                        std::stop_token stop = {});

// The announced body length: digits with an optional leading "+"; none otherwise.
std::optional<std::uint64_t> plain_content_length(std::optional<std::string_view> header);

}  // namespace vexorant::commands::updater
