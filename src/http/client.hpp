// The HTTP client: settings shared by every request it sends (user agent, time-outs,
// proxy, redirects), whole and streamed responses, and cancellation by stop token.
//
// A Client is a plain value; copies are independent and one Client may send from many
// threads at once. Each request opens its own connection. No proxy is read from the
// environment: without a proxy in the options no proxy is used, whatever http_proxy,
// HTTPS_PROXY, ALL_PROXY or no_proxy say. Server certificates are checked against the
// system's certificate store, OpenSSL's on Linux: SSL_CERT_FILE, where set, names the
// bundle in place of the distribution's. HTTP/2 is used where the server offers it over
// TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace vexorant::http {

struct ClientOptions {
  std::string user_agent;  // empty: no User-Agent header unless a request gives one
  std::optional<std::chrono::milliseconds> connect_timeout;
  // From the start of the request until the last byte of the body; absent: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // The longest stretch in which no byte is sent or received; absent: no limit.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // The slowest a transfer may go on: one that runs below `bytes_per_second` (measured over
  // the last few seconds) for the whole of `over` ends with a time-out, as one that drips a
  // byte now and then to stay within the idle limit would otherwise hold its caller for
  // ever. Absent: no limit.
  struct LowRate {
    std::uint32_t bytes_per_second = 0;
    std::chrono::seconds over{0};
  };
  std::optional<LowRate> low_rate;
  // "http://", "https://", "socks4://", "socks4a://", "socks5://" or "socks5h://" with a
  // host, user-info allowed. Absent: direct connections only.
  std::optional<std::string> proxy;
  // Off unless a caller asks: a redirect to another host would carry every header of the
  // request there, a provider key header included. When on, a redirect is followed only
  // to an address that the first one's rule admits: the same scheme, and plain http only
  // to a loopback host; any other target fails with ErrorKind::RedirectRefused before it
  // is contacted.
  bool follow_redirects = false;
  int max_redirects = 10;
};

enum class Flow { Continue, Stop };

// Called once with the final response's head, before its first body piece (or at the end
// for a body-less response).
using HeadHandler = std::function<Flow(const ResponseHead&)>;
// Called with each piece of the body as it arrives, in order.
using PieceHandler = std::function<Flow(std::string_view piece)>;

struct StreamResult {
  ResponseHead head;
  bool stopped = false;  // a handler returned Flow::Stop and the transfer was ended there
};

class Client {
 public:
  // Fails with InvalidProxy for a proxy address it cannot use, InvalidRequest for a user
  // agent that is no valid header value or a negative time-out or redirect count.
  static std::expected<Client, Error> create(ClientOptions options = {});

  const ClientOptions& options() const { return options_; }

  // Sends the request and collects the whole response. A status other than 2xx is a
  // response, not an error. `stop` ends the transfer promptly with ErrorKind::Cancelled.
  std::expected<Response, Error> send(const Request& request, std::stop_token stop = {}) const;

  // Sends the request and hands the response over as it arrives. Handlers run on the
  // calling thread; an exception thrown by one ends the transfer and propagates to the
  // caller. A failure after the head was delivered (a connection cut mid-body) is still
  // an error.
  std::expected<StreamResult, Error> stream(const Request& request, const HeadHandler& on_head,
                                            const PieceHandler& on_piece, std::stop_token stop = {}) const;

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}

  ClientOptions options_;
};

}  // namespace vexorant::http
