// One thread per connection and one answer per connection ("Connection: close"): a player
// that seeks drops its request and asks for the new range on a new connection, so there is
// nothing to gain from keeping connections. The request head must arrive within a moment
// of the connection (a player sends it at once); a body is sent for as long as the player
// reads it, since a paused video stops reading for as long as it stays paused. When every
// place is taken, the connection that has waited longest for its head is shut down to make
// room, so that connections another program opens and holds cannot lock the player out;
// only answers in progress keep their places. A connection is closed as soon as it is done
// with, answered or not. Every wait also watches the stop descriptor, so that the server's
// end ends every connection at once.
#include "shell/media_file_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "shell/asset_protocol.hpp"
#include "shell/path_encoding.hpp"
#include "utils/ascii.hpp"
#include "utils/secure_random.hpp"

namespace vexorant::shell {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPrefixBytes = 16;  // 128 bits, written as 32 hexadecimal digits
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr auto kHeadTime = std::chrono::seconds(2);
// A page plays a few videos at a time; each seek opens one more connection for a moment.
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kSendPiece = 64 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    default: return "Service Unavailable";
  }
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

// Compares in a time that does not depend on where the texts first differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// Waits until `fd` is ready for `events` or the server stops; false on stop, time-out or
// a closed socket. A negative `timeout_ms` waits without end.
bool wait_for(int fd, short events, int wake, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(fds, 2, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
  return (fds[0].revents & events) != 0;
}

bool send_all(int fd, int wake, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, wake, -1)) return false;
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

struct RequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> range;
  // Every Host field, in order.
  std::vector<std::string> hosts;
};

// The request line and the Range and Host headers; none for a head that does not read.
std::optional<RequestHead> read_request_head(std::string_view head) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
  RequestHead request{.method = std::string(line.substr(0, first)),
                      .target = std::string(line.substr(first + 1, second - first - 1))};
  std::size_t at = line_end;
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string_view field = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
    at = next;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimmed(field.substr(colon + 1));
    if (utils::equals_ignoring_ascii_case(name, "range")) request.range = std::string(value);
    if (utils::equals_ignoring_ascii_case(name, "host")) request.hosts.emplace_back(value);
  }
  return request;
}

}  // namespace

std::expected<std::unique_ptr<MediaFileServer>, std::string> MediaFileServer::start(MediaFileServerOptions options) {
  auto random = utils::secure_random_bytes(kPrefixBytes);
  if (!random) return std::unexpected("the media server's prefix: " + random.error());
  utils::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected(fmt::format("the media server's socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(fmt::format("the media server cannot listen: {}", std::strerror(errno)));
  }
  utils::FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(fmt::format("the media server's stop: {}", std::strerror(errno)));
  std::unique_ptr<MediaFileServer> server(
      new MediaFileServer(std::move(options), std::move(listener), std::move(wake), hex(*random), ntohs(address.sin_port)));
  auto acceptor = runtime::OwnedThread::start("the media server's acceptor", [raw = server.get()] { raw->accept_loop(); });
  if (!acceptor) return std::unexpected(std::move(acceptor.error()));
  server->acceptor_ = std::move(*acceptor);
  return server;
}

MediaFileServer::MediaFileServer(MediaFileServerOptions options, utils::FileDescriptor listener,
                                 utils::FileDescriptor wake, std::string prefix, int port)
    : options_(std::move(options)),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      prefix_(std::move(prefix)),
      authority_(fmt::format("127.0.0.1:{}", port)),
      base_url_(fmt::format("http://{}/{}", authority_, prefix_)) {}

MediaFileServer::~MediaFileServer() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  acceptor_.join();
  // No connection is added any more.
  for (Connection& connection : connections_) connection.thread.join();
}

std::string MediaFileServer::url_for(const fs::path& file) const {
  return base_url_ + percent_encode_path(file.native());
}

void MediaFileServer::accept_loop() {
  while (wait_for(listener_.get(), POLLIN, wake_.get(), -1)) {
    utils::FileDescriptor socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (socket.get() < 0) {
      // Out of descriptors, say: the connection stays queued, so wait a moment (or for
      // the stop) rather than spin on it.
      if (errno != EINTR && errno != ECONNABORTED) {
        pollfd stop{wake_.get(), POLLIN, 0};
        (void)::poll(&stop, 1, 100);
      }
      continue;
    }
    admit(std::move(socket));
  }
}

void MediaFileServer::admit(utils::FileDescriptor socket) {
  auto dropped = connections_.end();
  {
    std::lock_guard lock(mutex_);
    reap();
    const auto live = std::ranges::count_if(connections_, [](const Connection& c) { return !c.done; });
    if (static_cast<std::size_t>(live) >= kMaxConnections) {
      // The list is in the order of acceptance: the first waiting one has waited longest.
      dropped = std::ranges::find_if(connections_, [](const Connection& c) { return c.waiting && !c.done; });
      if (dropped == connections_.end()) return;  // every place serves a player: closed at once
      dropped->dropped = true;
      ::shutdown(dropped->socket.get(), SHUT_RDWR);
    }
  }
  if (dropped != connections_.end()) {
    // Its thread ends at once: its only wait is for the socket that was just shut down.
    // Only this thread removes connections, so the place stays valid without the lock.
    dropped->thread.join();
    std::lock_guard lock(mutex_);
    connections_.erase(dropped);
  }
  std::lock_guard lock(mutex_);
  Connection& connection = connections_.emplace_back();
  connection.socket = std::move(socket);
  auto started = runtime::OwnedThread::start("a media connection's thread", [this, &connection] {
    serve(connection);
    {
      std::lock_guard closing(mutex_);
      connection.socket.reset();
    }
    connection.done = true;
  });
  if (!started) {
    connections_.pop_back();  // no thread for it: closed unanswered
    return;
  }
  connection.thread = std::move(*started);
}

void MediaFileServer::reap() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void MediaFileServer::serve(Connection& connection) {
  const int fd = connection.socket.get();
  const int wake = wake_.get();
  std::string head;
  const auto deadline = Clock::now() + kHeadTime;
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxHeadBytes) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !wait_for(fd, POLLIN, wake, static_cast<int>(left))) return;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
  }
  head.resize(end + 2);
  {
    std::lock_guard lock(mutex_);
    if (connection.dropped) return;
    connection.waiting = false;
  }

  const auto request = read_request_head(head);
  std::string path_text;
  AssetAnswer answer{.status = 400, .text = "Bad Request"};
  if (request && (request->hosts.size() != 1 || !utils::equals_ignoring_ascii_case(request->hosts[0], authority_))) {
    // Another name for the loopback address: a page of another site whose name was made
    // to point here, say.
    answer = AssetAnswer{.status = 421, .text = "Misdirected Request"};
  } else if (request) {
    std::string_view target = request->target;
    if (const auto cut = target.find_first_of("?#"); cut != std::string_view::npos) target = target.substr(0, cut);
    const bool ours = target.size() > prefix_.size() + 1 && target[0] == '/' &&
                      same_secret(target.substr(1, prefix_.size()), prefix_) && target[prefix_.size() + 1] == '/';
    const auto path = ours ? percent_decode_path(target.substr(prefix_.size() + 1)) : std::nullopt;
    if (path) path_text = *path;
    if (!ours) {
      answer = AssetAnswer{.status = 404, .text = "Not Found"};
    } else if (!path) {
      answer = AssetAnswer{.status = 400, .text = "Bad Request"};
    } else if (request->method != "GET" && request->method != "HEAD") {
      answer = AssetAnswer{.status = 405, .headers = {{"Allow", "GET, HEAD"}}, .text = "Method Not Allowed"};
    } else {
      const fs::path file = *path;
      answer = answer_asset_request(
          *options_.scope, file, request->range ? std::optional<std::string_view>(*request->range) : std::nullopt,
          options_.after_check ? std::function<void()>([&] { options_.after_check(file); }) : std::function<void()>());
    }
  }

  ResponseHeaders headers;
  if (answer.file) {
    headers.emplace_back("Content-Type", options_.content_type ? options_.content_type(answer.file->path)
                                                               : std::string("application/octet-stream"));
    headers.emplace_back("Content-Length", std::to_string(answer.range.length));
  } else {
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    headers.emplace_back("Content-Length", std::to_string(answer.text.size()));
  }
  headers.insert(headers.end(), answer.headers.begin(), answer.headers.end());
  headers.insert(headers.end(), options_.headers.begin(), options_.headers.end());
  headers.emplace_back("Connection", "close");
  if (options_.on_answer) options_.on_answer(path_text, answer.status, headers);

  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_phrase(answer.status));
  for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  const bool body = !request || request->method != "HEAD";
  if (!answer.file) {
    if (body) out += answer.text;
    (void)send_all(fd, wake, out);
  } else if (send_all(fd, wake, out) && body) {
    std::string piece(kSendPiece, '\0');
    std::uint64_t offset = answer.range.first;
    std::uint64_t left = answer.range.length;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      ssize_t n = -1;
      do {
        n = ::pread(answer.file->fd.get(), piece.data(), want, static_cast<off_t>(offset));
      } while (n < 0 && errno == EINTR);
      // A file that shrank under the player ends the answer short; the player sees the cut.
      if (n <= 0 || !send_all(fd, wake, std::string_view(piece.data(), static_cast<std::size_t>(n)))) break;
      offset += static_cast<std::uint64_t>(n);
      left -= static_cast<std::uint64_t>(n);
    }
  }
}

}  // namespace vexorant::shell
