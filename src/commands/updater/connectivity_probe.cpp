// The connectivity probe and its log lines.
#include "commands/updater/connectivity_probe.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "commands/system/log_target.hpp"
#include "commands/updater/env_proxy.hpp"
#include "commands/updater/updater.hpp"
#include "config/identity.hpp"
#include "http/base_url.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "json/display_text.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::updater {

namespace {

using Probe = model::UpdaterConnectivityProbe;

// Gives [] for an empty list and otherwise the quoted entries with a comma and a blank between
// them, so that a whole error chain stays one field of the log line.
std::string list_text(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::quoted_for_display(entries[i]);
  }
  return out + "]";
}

// A present 1024 is logged as Some(1024) and an absent value as None, which keeps a length of zero
// apart from no length at all.
std::string maybe_number(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

std::string maybe_text(const std::optional<std::string>& value) {
  return value ? "Some(" + json::quoted_for_display(*value) + ")" : "None";
}

// Accepts tab and the bytes 32 to 126, so control characters, DEL and bytes from 128 up are
// refused; an empty value passes. The cast makes the range test independent of whether char is
// signed: the byte 0xE9 is compared as 233.
bool is_visible_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

// Reads probe.proxy_set to decide how much of the failure may be shown, so that field must be
// filled in before this is called. Both texts go through the same rule, and the log lines use what
// is stored here instead of the error itself.
void record_failure(Probe& probe, const http::Error& error) {
  probe.error = probe_error_message(error, probe.proxy_set);
  probe.error_chain = probe_error_chain(error, probe.proxy_set);
}

// The address probed: the release manifest, or the override that was refused. What the
// reply and the log lines show of it is redacted: a user name and password in the
// address, or a key in its query, are never repeated.
std::expected<std::string, http::Error> manifest_address(std::string& shown) {
  auto url = http::base_url(http::Service::Update);
  if (url) {
    shown = http::redact_url(*url);
    return url;
  }
  // On failure the result holds no address, so the text to show is read from the variable again. A
  // null from getenv is replaced by an empty text, because a string cannot be built from a null
  // pointer. The error itself is still returned to the caller, and only its display form goes into
  // `shown`.
  const char* raw = std::getenv(std::string(http::base_url_variable(http::Service::Update)).c_str());
  shown = http::redact_url(raw != nullptr ? raw : "");
  return url;
}

// The client of one probe: the whole request within the time-out, through the proxy.
std::expected<http::Client, http::Error> probe_client(const std::expected<std::string, http::Error>& url,
                                                      const std::optional<std::string>& proxy) {
  // A refused address is passed on as this function's own error, so the caller has one failure to
  // test for both steps. It also means that a client exists only when the address does.
  if (!url) return std::unexpected(url.error());
  return http::Client::create({.user_agent = fmt::format("Vexorant-UpdaterProbe/{}", config::kVersion),
                               .connect_timeout = std::nullopt,
                               .total_timeout = std::chrono::milliseconds(kProbeTimeoutMs),
                               .idle_timeout = std::nullopt,
                               .proxy = proxy,
                               .follow_redirects = true});
}

}  // namespace

std::string probe_error_message(const http::Error& error, bool proxy_set) {
  // The second half of the rule is in probe_error_chain; the two must agree, or the causes would
  // give away what this message holds back.
  return proxy_set ? std::string("Connectivity probe failed while using configured proxy") : error.text;
}

std::vector<std::string> probe_error_chain(const http::Error& error, bool proxy_set) {
  return proxy_set ? std::vector<std::string>{} : error.chain();
}

json::ApiResponse<model::UpdaterConnectivityProbe> probe_updater_connectivity(std::stop_token stop) {
  using logger::error;
  const std::string_view target = system::log_target;
  const EnvProxy proxy = proxy_from_env();
  Probe probe;
  // These fields are set before the first step that can fail, so the early returns below report
  // the time-out and the proxy's source too.
  probe.timeout_ms = kProbeTimeoutMs;
  probe.proxy_set = proxy.url.has_value();
  probe.proxy_source = proxy.source;

  // Fills probe.url whether or not the address was accepted, so the reply names what was tried.
  // The unredacted address stays in `address` and is used for the request only.
  const auto address = manifest_address(probe.url);
  const auto client = probe_client(address, proxy.url);
  if (!client) {
    record_failure(probe, client.error());
    const std::string chain = list_text(probe.error_chain);
    // The kind of error chooses only the wording of the log line; the reply is the same in both
    // branches. An address refused by manifest_address also arrives here and is logged in the
    // second branch, as a client that could not be built.
    if (client.error().kind == http::ErrorKind::InvalidProxy) {
      error(target,
            "[App:Update] Connectivity probe aborted due to invalid proxy, proxy_source={}, proxy_set={}, error={}, "
            "chain={}",
            probe.proxy_source, probe.proxy_set, *probe.error, chain);
    } else {
      error(target,
            "[App:Update] Connectivity probe failed to build HTTP client, proxy_source={}, proxy_set={}, error={}, "
            "chain={}",
            probe.proxy_source, probe.proxy_set, *probe.error, chain);
    }
    return json::ApiResponse<Probe>::ok(std::move(probe));
  }

  // Reading *address needs no test of its own, since probe_client succeeds only with a valid
  // address. Both callbacks answer Stop: the status and headers are all the probe reports, so the
  // transfer is given up as soon as the head is there.
  const auto answered = client->stream(
      {.method = "GET", .url = *address, .headers = {{"accept", "application/json"}}, .body = http::NoBody{}},
      [](const http::ResponseHead&) { return http::Flow::Stop; }, [](std::string_view) { return http::Flow::Stop; },
      stop);
  if (!answered) {
    record_failure(probe, answered.error());
    error(target,
          "[App:Update] Connectivity probe failed, url={}, timeout_ms={}, proxy_source={}, proxy_set={}, error={}, "
          "chain={}",
          probe.url, probe.timeout_ms, probe.proxy_source, probe.proxy_set, *probe.error, list_text(probe.error_chain));
    return json::ApiResponse<Probe>::ok(std::move(probe));
  }

  const http::ResponseHead& head = answered->head;
  probe.status = head.status;
  // Any answer counts as a completed probe. With a 404, say, the status is filled in, no error is
  // recorded and the line below is logged at info level; `ok` alone tells whether the status was a
  // success.
  probe.ok = head.success();
  probe.content_length = plain_content_length(head.header("Content-Length"));
  // A type with other bytes is reported as absent, the same as a missing header, so neither the
  // reply nor the log line carries control characters from the server.
  if (const auto type = head.header("Content-Type"); type && is_visible_header_text(*type)) {
    probe.content_type = std::string(*type);
  }
  logger::info(target,
               "[App:Update] Connectivity probe completed, ok={}, status={}, url={}, timeout_ms={}, proxy_source={}, "
               "proxy_set={}, content_length={}, content_type={}",
               probe.ok, head.status, probe.url, probe.timeout_ms, probe.proxy_source, probe.proxy_set,
               maybe_number(probe.content_length), maybe_text(probe.content_type));
  return json::ApiResponse<Probe>::ok(std::move(probe));
}

}  // namespace vexorant::commands::updater
