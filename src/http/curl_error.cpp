// The mapping from libcurl results to error kinds and to the words that the error
// classifiers look for ("connection refused", "operation timed out", "dns error",
// "connection closed before message completed", "tls handshake failed").
#include "http/curl_error.hpp"

#include <cerrno>
#include <string>

#include "utils/ascii.hpp"

namespace vexorant::http::detail {
namespace {

// Turns a failed libcurl transfer into an Error with a kind, a sentence and, where useful, a
// cause. transport_error() gets the kind and wording from map(), puts the URL in front and adds
// curl's own text if the wording lacks it. The fixed phrases matter as much as the kinds, because
// classifiers search for them: rewording one can change how a failure is treated.
struct Mapped {
  ErrorKind kind;
  std::string what;
};

// Prefers the message recorded for this transfer, less its line ends, to the general text for the
// code.
std::string curl_text(const CurlFailure& failure) {
  if (!failure.message.empty()) {
    std::string_view message = failure.message;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    return std::string(message);
  }
  return curl_easy_strerror(failure.code);
}

Mapped map(const CurlFailure& failure) {
  // The tunnel status is tested before the curl code because it names the cause more exactly: a
  // 407 gives a Proxy error whatever the code. Zero or a 2xx status goes on to the switch.
  if (failure.connect_status != 0 && (failure.connect_status < 200 || failure.connect_status > 299)) {
    return {ErrorKind::Proxy,
            "proxy error: the proxy refused the tunnel with status " + std::to_string(failure.connect_status)};
  }
  switch (failure.code) {
    case CURLE_COULDNT_CONNECT:
      // Only a refusal seen in the system's errno gets its own kind; other connect failures keep
      // curl's text to tell them apart.
      if (failure.os_errno == ECONNREFUSED) return {ErrorKind::ConnectionRefused, "connection refused"};
      return {ErrorKind::ConnectFailed, "connection failed: " + curl_text(failure)};
    case CURLE_OPERATION_TIMEDOUT:
      return {ErrorKind::Timeout, "operation timed out"};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {ErrorKind::Dns, "dns error: failed to resolve host name"};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {ErrorKind::Dns, "dns error: failed to resolve proxy host name"};
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      // Failures in either direction and HTTP/2 errors share this phrase; transport_error() keeps
      // the detail as a cause.
      return {ErrorKind::ConnectionClosed, "connection closed before message completed"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return {ErrorKind::Tls, "tls handshake failed: " + curl_text(failure)};
    case CURLE_PROXY:
      return {ErrorKind::Proxy, "proxy error: " + curl_text(failure)};
    case CURLE_TOO_MANY_REDIRECTS:
      return {ErrorKind::TooManyRedirects, "too many redirects"};
    case CURLE_READ_ERROR:
      return {ErrorKind::Body, "failed to read the request body"};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {ErrorKind::InvalidUrl, "URL scheme is not allowed"};
    case CURLE_URL_MALFORMAT:
      return {ErrorKind::InvalidUrl, "invalid URL"};
    case CURLE_WEIRD_SERVER_REPLY:
      return {ErrorKind::Other, "invalid HTTP response"};
    default:
      return {ErrorKind::Other, utils::to_ascii_lower(curl_easy_strerror(failure.code))};
  }
}

}  // namespace

Error transport_error(const CurlFailure& failure, std::string_view shown_url) {
  Mapped mapped = map(failure);
  // The URL goes into the text as given, so any redaction has to be done by the caller.
  Error error{mapped.kind, "error sending request for url (" + std::string(shown_url) + "): " + mapped.what, {}};
  std::string cause = curl_text(failure);
  // The Tls wording already contains curl's text, so no cause is added, while a time-out has only
  // its fixed phrase and gains one. The search is case-sensitive, so text lower-cased by the
  // default case does not match an original with capitals.
  if (mapped.what.find(cause) == std::string::npos) error.causes.push_back(std::move(cause));
  return error;
}

}  // namespace vexorant::http::detail
