// Client creation (settings checks) and the whole-response form built on the stream form.
#include "http/client.hpp"

#include <algorithm>
#include <array>

#include "http/curl_global.hpp"
#include "http/transfer.hpp"
#include "http/url.hpp"

namespace vexorant::http {
namespace {

// Checks the settings once, when a Client is made, and then runs requests through
// detail::run_transfer(). Both ways of sending use that same transfer: stream() passes on the
// caller's handlers, while send() passes no head handler and gathers the pieces into one body.
// Because the constructor is private, settings reach a new Client only after create() has checked
// them.
constexpr std::array<std::string_view, 6> kProxySchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

Error invalid(ErrorKind kind, std::string what) { return Error{kind, "builder error: " + std::move(what), {}}; }

// An absent limit is not negative, and zero passes the check.
bool negative(const std::optional<std::chrono::milliseconds>& limit) { return limit && limit->count() < 0; }

}  // namespace

std::expected<Client, Error> Client::create(ClientOptions options) {
  if (!is_valid_header_value(options.user_agent)) {
    return std::unexpected(invalid(ErrorKind::InvalidRequest, "invalid user agent"));
  }
  if (negative(options.connect_timeout) || negative(options.total_timeout) || negative(options.idle_timeout) ||
      (options.low_rate && options.low_rate->over.count() < 0)) {
    return std::unexpected(invalid(ErrorKind::InvalidRequest, "a time-out cannot be negative"));
  }
  if (options.max_redirects < 0) {
    return std::unexpected(invalid(ErrorKind::InvalidRequest, "the redirect limit cannot be negative"));
  }
  if (options.proxy) {
    // The address itself is never repeated: it may carry a user name and password.
    const auto parts = parse_url(*options.proxy);
    if (!parts) return std::unexpected(invalid(ErrorKind::InvalidProxy, "invalid proxy address: " + parts.error()));
    if (std::ranges::find(kProxySchemes, parts->scheme) == kProxySchemes.end()) {
      return std::unexpected(invalid(ErrorKind::InvalidProxy, "invalid proxy address: unsupported scheme"));
    }
  }
  // This comes last, so unusable settings are reported before libcurl is brought into play.
  if (!detail::curl_ready()) return std::unexpected(invalid(ErrorKind::Other, "libcurl could not be initialised"));
  return Client(std::move(options));
}

std::expected<Response, Error> Client::send(const Request& request, std::stop_token stop) const {
  Response response;
  // The handler holds a reference to the local response, so it must not be called after
  // run_transfer() returns. It never asks to stop, which is why send() has no need to look at the
  // stopped flag.
  const PieceHandler collect = [&response](std::string_view piece) {
    response.body.append(piece);
    return Flow::Continue;
  };
  auto result = detail::run_transfer(options_, request, {}, collect, std::move(stop));
  // On failure the body gathered so far is dropped; a caller who wants the part that did arrive
  // has to use stream().
  if (!result) return std::unexpected(std::move(result.error()));
  response.head = std::move(result->head);
  return response;
}

std::expected<StreamResult, Error> Client::stream(const Request& request, const HeadHandler& on_head,
                                                  const PieceHandler& on_piece, std::stop_token stop) const {
  return detail::run_transfer(options_, request, on_head, on_piece, std::move(stop));
}

}  // namespace vexorant::http
