// The failure of an HTTP request as a value: what kind of failure it was, the display
// text that callers pass on (and that the error classifiers read), and its causes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexorant::http {

enum class ErrorKind {
  InvalidRequest,     // the request or client settings cannot be sent as given; nothing was sent
  InvalidUrl,         // the URL does not parse, or its scheme or host is not allowed
  InvalidProxy,       // the proxy address does not parse or names an unsupported scheme
  ConnectionRefused,  // nothing listens at the address
  ConnectFailed,      // the connection could not be made for another reason
  Dns,                // the host name did not resolve
  Timeout,            // a connect, total or idle time-out ran out
  ConnectionClosed,   // the peer closed or reset the connection before the message completed
  Tls,                // the TLS handshake or the certificate check failed
  Proxy,              // the proxy refused or broke the tunnel
  TooManyRedirects,
  RedirectRefused,  // a redirect led to an address the first one's rule does not admit
  BodyTooLarge,     // the response body is longer than the request's `max_body_bytes`
  Body,             // the request body could not be read (a file part went away)
  Cancelled,  // the caller's stop token was triggered
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  // Transport failures read "error sending request for url (<url>): <what happened>",
  // with the URL shown without user-info, query or fragment. A cancellation reads
  // "Cancelled"; a body beyond its bound reads "error decoding response body: the body
  // is larger than <bound>". No header value, key or token ever appears here.
  std::string text;
  // Underlying causes, the nearest first (for example libcurl's own description).
  std::vector<std::string> causes;

  // The display text followed by its causes.
  std::vector<std::string> chain() const;
};

// A size as error texts show it: in whole MiB or KiB where it is one ("8 MiB"), since
// error classifiers take any three digits in a text for an HTTP status.
std::string size_text(std::uint64_t bytes);

// The BodyTooLarge error of a body beyond `bound` bytes.
Error body_too_large(std::uint64_t bound);

}  // namespace vexorant::http
