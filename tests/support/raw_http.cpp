// The raw exchange over a plain socket.
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace vexorant::test_support {

// Failures before a complete head, such as a refused connection or a short send, return a response
// with status 0. The body is the bytes after the head as they came, with any chunk framing left
// in.
RawResponse raw_round_trip(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
  RawResponse response;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return response;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    while (true) {
      // The time left is worked out anew on each turn, so a server that trickles bytes cannot
      // stretch the limit.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd wait{fd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.size() < 12 || !raw.starts_with("HTTP/1.")) return response;
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11; the size check above keeps this range
  // inside the buffer.
  std::from_chars(raw.data() + 9, raw.data() + 12, response.status);
  std::size_t at = raw.find("\r\n");
  // Here `at` is the line break before the next header. For "HTTP/1.1 200 OK", then "A: b", it
  // moves from 15 to 21, which is head_end, and the loop stops. A head without headers skips the
  // loop.
  while (at < head_end) {
    const auto next = raw.find("\r\n", at + 2);
    const std::string line = raw.substr(at + 2, next - at - 2);
    const auto colon = line.find(": ");
    if (colon != std::string::npos) response.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = next;
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

std::uint16_t loopback_port(std::string_view url) {
  constexpr std::string_view kOrigin = "http://127.0.0.1:";
  if (!url.starts_with(kOrigin)) return 0;
  url.remove_prefix(kOrigin.size());
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(url.data(), url.data() + url.size(), port);
  // The number must run to the end or to a slash: "8080/x" gives 8080, while "80a" and the too
  // large "70000" give 0.
  if (error != std::errc() || (end != url.data() + url.size() && *end != '/')) return 0;
  return port;
}

}  // namespace vexorant::test_support
