// Building updaters, checking the manifest and downloading the package.
#include "commands/updater/updater.hpp"


#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/updater/release_order.hpp"
#include "config/identity.hpp"
#include "http/base_url.hpp"
#include "http/client.hpp"
#include "http/request_limits.hpp"
#include "utils/decimal_digits.hpp"

namespace vexorant::commands::updater {

namespace {

// Finds and fetches updates in three stages. The builder checks the settings and produces an
// Updater; its check asks the endpoints for a manifest and compares the release with the running
// version; download_update then fetches the package and verifies its signature. What the download
// needs, such as the proxy and key, travels inside FoundUpdate, so it does not depend on the
// Updater. Failures pass through as error texts.
std::string facility_user_agent() { return fmt::format("{}-updater/{}", config::kInternalName, config::kVersion); }

// The manifest request and the package download: a total time only where the page gave
// one (the manifest's `timeoutMs`); a stall or a drip ends at the idle and rate limits.
http::ClientOptions update_client_options(std::optional<std::string> proxy,
                                          std::optional<std::chrono::milliseconds> total) {
  // Both kinds of request share these limits; they differ only in the total time passed in.
  const http::RequestLimits limits = http::request_limits();
  return {.user_agent = facility_user_agent(),
          .connect_timeout = limits.connect,
          .total_timeout = total,
          .idle_timeout = limits.update_idle,
          .low_rate = http::ClientOptions::LowRate{limits.update_low_rate, limits.update_low_rate_over},
          .proxy = std::move(proxy),
          .follow_redirects = true};
}

}  // namespace

UpdaterBuilder& UpdaterBuilder::before_exit(std::function<void()> hook) {
  before_exit_ = std::move(hook);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::timeout(std::optional<std::chrono::milliseconds> limit) {
  timeout_ = limit;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::proxy(std::string url) {
  proxy_ = std::move(url);
  return *this;
}

// Copies from the settings instead of moving, so the builder is left unchanged and can build
// again.
std::expected<Updater, std::string> UpdaterBuilder::build() const {
  if (settings_.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  // Every endpoint is checked up front, so one refused address fails the build even if an earlier
  // endpoint would have answered.
  for (const std::string& endpoint : settings_.endpoints) {
    if (auto allowed = http::check_service_url(endpoint, "update endpoint"); !allowed) {
      return std::unexpected(allowed.error().text);
    }
  }
  auto key = parse_update_key(settings_.pubkey);
  if (!key) return std::unexpected("update key: " + key.error());
  // Parsed here so that check has a ready version to compare with and a malformed one shows up
  // before any request.
  auto running = config::SemanticVersion::parse(config::kVersion);
  if (!running) return std::unexpected("running version: " + running.error());

  Updater updater;
  updater.endpoints_ = settings_.endpoints;
  updater.key_ = std::move(*key);
  updater.running_ = std::move(*running);
  updater.before_exit_ = before_exit_;
  updater.timeout_ = timeout_;
  updater.proxy_ = proxy_;
  return updater;
}

std::expected<std::optional<FoundUpdate>, std::string> Updater::check(std::stop_token stop) const {
  auto client = http::Client::create(update_client_options(proxy_, timeout_));
  if (!client) return std::unexpected("the manifest client could not be made: " + client.error().text);

  // Each failure replaces the one before, so the final error names only the last endpoint's
  // reason.
  std::string last_failure;
  for (const std::string& endpoint : endpoints_) {
    const auto response = client->send({.method = "GET",
                                        .url = endpoint,
                                        .headers = {{"Accept", "application/json"}},
                                        .max_body_bytes = kMaxManifestBytes},
                                       stop);
    if (!response) {
      // A stopped program asks no further endpoint.
      if (response.error().kind == http::ErrorKind::Cancelled) return std::unexpected(response.error().text);
      last_failure = response.error().text;
      continue;
    }
    // Must come before the success test, since 204 is itself a 2xx status and has no body to
    // parse.
    if (response->head.status == 204) return std::nullopt;
    if (!response->head.success()) {
      last_failure = fmt::format("the endpoint answered {}", response->head.status);
      continue;
    }
    // With exceptions off, malformed input yields a discarded value, which the next line tests.
    const nlohmann::json value = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(std::string("the release manifest is not JSON"));
    auto manifest = read_release_manifest(value);
    // JSON that is no usable manifest lets the next endpoint try, whereas a body that is not JSON
    // has already ended the check above.
    if (!manifest) {
      last_failure = manifest.error();
      continue;
    }
    // Looked up before the versions are compared, so a missing package is an error even for a
    // release that is not newer. With kPackageKind "unknown", the only key tried is "<os>-<arch>".
    auto package = package_for_platform(*manifest, platform_keys(config::kPlatform, config::kArch, kPackageKind));
    if (!package) return std::unexpected(std::move(package.error()));
    // An equal or older release is no update, so a downgrade is not offered.
    if (compare_releases(manifest->version, running_) != std::strong_ordering::greater) return std::nullopt;
    return FoundUpdate{.version = std::move(manifest->version_text),
                       .notes = std::move(manifest->notes),
                       .published_at = manifest->published_at,
                       .package = std::move(*package),
                       .proxy = proxy_,
                       .key = key_,
                       .before_exit = before_exit_};
  }
  return std::unexpected("Could not fetch a valid release manifest from the update endpoints: " + last_failure);
}

std::optional<std::uint64_t> plain_content_length(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view digits = *header;
  // One plus sign is dropped before the digits are parsed: "+123" is read as 123.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return utils::parse_decimal_digits(digits);
}

std::expected<std::string, std::string> download_update(const FoundUpdate& update, const ChunkHandler& on_chunk,
                                                        const std::function<void()>& on_finish, std::stop_token stop) {
  // The package address comes from the manifest, not the settings, so it goes through the same
  // check as the endpoints before anything is requested.
  if (auto allowed = http::check_service_url(update.package.url, "package URL"); !allowed) {
    return std::unexpected(allowed.error().text);
  }
  // The manifest time-out is deliberately not passed on: a large package may take longer than any
  // total time meant for a manifest.
  auto client = http::Client::create(update_client_options(update.proxy, std::nullopt));
  if (!client) return std::unexpected("the package client could not be made: " + client.error().text);

  std::string bytes;
  std::optional<std::uint64_t> content_length;
  // The manifest announces no size, so the length in the response head is the package's
  // size. The chunked coding does not hold a body to that length, so the count here does.
  std::optional<std::string> overrun;
  const auto streamed = client->stream(
      {.method = "GET",
       .url = update.package.url,
       .headers = {{"Accept", "application/octet-stream"}},
       .max_body_bytes = kMaxPackageBytes},
      [&](const http::ResponseHead& head) {
        // Stopping here keeps an error page out of `bytes` and away from the handlers; the status
        // is reported after the stream returns.
        if (!head.success()) return http::Flow::Stop;
        content_length = plain_content_length(head.header("Content-Length"));
        return http::Flow::Continue;
      },
      [&](std::string_view piece) {
        // `bytes` never outgrows the announced length, so the subtraction cannot wrap. With 10
        // announced and 8 held, a piece of 3 exceeds the remaining 2 and stops the transfer before
        // it is appended or reported.
        if (content_length && piece.size() > *content_length - bytes.size()) {
          overrun = fmt::format("the package is longer than the {} bytes its Content-Length announces",
                                *content_length);
          return http::Flow::Stop;
        }
        bytes.append(piece);
        on_chunk(piece.size(), content_length);
        return http::Flow::Continue;
      },
      stop);
  if (!streamed) return std::unexpected(streamed.error().text);
  // Tested apart from the stream's own error, because the piece handler ends the transfer itself
  // and leaves its reason in `overrun`.
  if (overrun) return std::unexpected(std::move(*overrun));
  if (!streamed->head.success()) {
    return std::unexpected(fmt::format("the package request answered {}", streamed->head.status));
  }
  on_finish();
  // The signature covers the complete body, so it can be checked only now. On failure the bytes
  // are dropped and the caller gets just the error.
  if (auto verified = verify_package_signature(update.key, bytes, update.package.signature); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  return bytes;
}

}  // namespace vexorant::commands::updater
