// One thread and one epoll loop: it accepts, reads the request heads, and sends every
// answer piece by piece as each socket takes it, so that no neighbour can make the server
// start threads, and the descriptors it holds stay within its table whatever a neighbour
// opens. One answer per connection ("Connection: close"): a player that seeks drops its
// request and asks for the new range on a new connection, so there is nothing to gain
// from keeping connections.
//
// The table is bounded twice. Connections that have not sent a complete head yet (at most
// kMaxWaiting) must send it within a moment of their connection (a player sends it at
// once); when that part is full, the one that has waited longest is closed to make room,
// so that connections another program opens and holds (idle, or sending a byte now and
// then) cannot lock the player out: a player's head arrives with its connection, and is
// read as the connection is taken. Answers in progress (at most kMaxAnswers, a page plays
// a few videos at a time) keep their places for as long as the player reads, since a
// paused video stops reading for as long as it stays paused; a head that comes while
// every one of those places is taken is closed unanswered. While the table is crowded, a
// request the page never makes (another Host, no prefix) waits out its head's time
// unanswered: answered at once, a neighbour would ask again at once, over and over, and
// stand ahead of the player in the listen queue. The listen queue is as long as the
// system allows, so that a burst of connections waits there rather than being dropped.
// The stop descriptor is watched with the rest, so the server's end ends every connection
// at once.
//
// libsoup's SoupServer (which the web view loads anyway) was weighed: it keeps every
// connection a client opens, with no bound on their number and no time for the head, and
// answers every request at once, so a flood would still take its descriptors and the
// player's place in the listen queue; bounding it would take a table like this one around
// it, driven from a main loop of its own, and its file answers want the same piecewise
// sending as here.
#include "shell/media_file_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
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
constexpr std::size_t kMaxAnswers = 32;
// Enough that a connection the player just opened is read long before a flood of new
// connections has pushed it out of this part of the table.
constexpr std::size_t kMaxWaiting = 256;
// Connections taken from the listen queue in one turn of the loop, so that the ones in
// the table are read and sent to between bursts.
constexpr int kAcceptsPerTurn = 1024;
// More connections waiting for their head than a page ever opens at once: a neighbour's.
constexpr std::size_t kCrowded = 64;
constexpr int kEventsPerTurn = 256;
// What one answer sends in one turn, so that a player reading fast does not hold the
// others up.
constexpr std::size_t kSendPiece = 64 * 1024;
constexpr int kPiecesPerTurn = 4;
// The system caps the listen queue at its own limit (net.core.somaxconn).
constexpr int kListenQueue = 4096;
// Out of descriptors with nothing to give way: the listener rests this long.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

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

// Whether the request names `authority` as its one host.
bool names_host(const RequestHead& request, std::string_view authority) {
  return request.hosts.size() == 1 && utils::equals_ignoring_ascii_case(request.hosts[0], authority);
}

// The request target without its query or fragment.
std::string_view target_path(std::string_view target) {
  if (const auto cut = target.find_first_of("?#"); cut != std::string_view::npos) return target.substr(0, cut);
  return target;
}

// Whether the target lies under "/<prefix>/".
bool under_prefix(std::string_view target, std::string_view prefix) {
  return target.size() > prefix.size() + 1 && target[0] == '/' && same_secret(target.substr(1, prefix.size()), prefix) &&
         target[prefix.size() + 1] == '/';
}

}  // namespace

// One connection of the table, read from and sent to by the loop alone.
struct MediaFileServer::Connection {
  utils::FileDescriptor socket;
  // Closed; freed after the turn of events in which that happened.
  bool done = false;
  // Its place in the loop's lists, which stays its own as it moves from one to another.
  std::list<Connection>::iterator self;
  // A request not for the page, that came while the table was crowded: held unanswered
  // until its head's time is up, then closed.
  bool held_back = false;
  // Whether its socket is in the loop's watched set yet: a connection whose head came
  // with it is often answered and closed before it ever has to be.
  bool watched = false;
  Clock::time_point head_deadline;
  // The head as far as it has come, until it is complete.
  std::string head;
  bool answering = false;
  // The answer's head (and a text body) and how much of it is sent.
  std::string out;
  std::size_t out_sent = 0;
  // A file answer's file and the bytes of it still to send.
  std::optional<AssetFile> file;
  std::uint64_t offset = 0;
  std::uint64_t left = 0;
};

std::expected<std::unique_ptr<MediaFileServer>, std::string> MediaFileServer::start(MediaFileServerOptions options) {
  auto random = utils::secure_random_bytes(kPrefixBytes);
  if (!random) return std::unexpected("the media server's prefix: " + random.error());
  utils::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(fmt::format("the media server's socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), kListenQueue) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(fmt::format("the media server cannot listen: {}", std::strerror(errno)));
  }
  utils::FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(fmt::format("the media server's stop: {}", std::strerror(errno)));
  std::unique_ptr<MediaFileServer> server(
      new MediaFileServer(std::move(options), std::move(listener), std::move(wake), hex(*random), ntohs(address.sin_port)));
  auto loop = runtime::OwnedThread::start("the media server's loop", [raw = server.get()] { raw->run(); });
  if (!loop) return std::unexpected(std::move(loop.error()));
  server->loop_ = std::move(*loop);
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
  // The loop closes every connection as it ends.
  loop_.join();
}

std::string MediaFileServer::url_for(const fs::path& file) const {
  return base_url_ + percent_encode_path(file.native());
}

void MediaFileServer::run() {
  utils::FileDescriptor events_fd(::epoll_create1(EPOLL_CLOEXEC));
  if (events_fd.get() < 0) return;
  const int events = events_fd.get();
  // The stop and the listener are told apart from connections by these two addresses.
  int stop_tag = 0;
  int listener_tag = 0;
  const auto watch = [&](int fd, std::uint32_t what, void* tag) {
    epoll_event event{.events = what, .data = {.ptr = tag}};
    return ::epoll_ctl(events, EPOLL_CTL_ADD, fd, &event) == 0;
  };
  if (!watch(wake_.get(), EPOLLIN, &stop_tag) || !watch(listener_.get(), EPOLLIN, &listener_tag)) return;

  // Each in the order of acceptance, so the first one waiting has waited longest and has
  // the nearest deadline. A connection moves between them as a node, so the address its
  // events carry stays its own; one closed within a turn of events goes to `closed` and is
  // freed once no event of that turn can name it any more.
  std::list<Connection> waiting;
  std::list<Connection> answering;
  std::list<Connection> closed;
  std::string piece(kSendPiece, '\0');
  bool listener_rests = false;
  Clock::time_point listener_rests_until{};

  const auto close = [&](std::list<Connection>& from, std::list<Connection>::iterator at) {
    at->done = true;
    at->socket.reset();  // which also takes it out of the watched set
    closed.splice(closed.end(), from, at);
  };
  const auto close_oldest_waiting = [&] {
    if (waiting.empty()) return false;
    close(waiting, waiting.begin());
    return true;
  };
  const auto watch_connection = [&](Connection& connection, std::uint32_t what) {
    epoll_event event{.events = what, .data = {.ptr = &connection}};
    const bool watched =
        ::epoll_ctl(events, connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.socket.get(), &event) == 0;
    connection.watched = connection.watched || watched;
    return watched;
  };
  // Reads what has come of a head and, once it is whole, begins the answer and sends what
  // the socket takes; false when the connection is done with.
  const auto read_more = [&](std::list<Connection>::iterator at) {
    Connection& connection = *at;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      // What comes after a held-back head is not read as anything.
      if (connection.held_back) continue;
      connection.head.append(buffer, static_cast<std::size_t>(n));
      if (connection.head.find("\r\n\r\n") != std::string::npos) break;
      if (connection.head.size() > kMaxHeadBytes) return false;
    }
    // Every place for an answer is taken by a player: closed unanswered.
    if (answering.size() >= kMaxAnswers) return false;
    // A neighbour crowding the table with requests the page never makes (another host, no
    // prefix) would have each answered and closed at once and ask again at once, without
    // end, ahead of the player in the listen queue; so they wait out their head's time.
    if (waiting.size() >= kCrowded && !for_the_page(connection.head)) {
      connection.held_back = true;
      connection.head.clear();
      return true;
    }
    answering.splice(answering.end(), waiting, at);
    connection.answering = true;
    begin_answer(connection);
    // What the socket does not take now is sent once it is writable.
    return send_more(connection, piece, kPiecesPerTurn) && watch_connection(connection, EPOLLOUT);
  };
  const auto list_of = [&](const Connection& connection) -> std::list<Connection>& {
    return connection.answering ? answering : waiting;
  };
  std::array<epoll_event, kEventsPerTurn> ready{};
  for (;;) {
    auto now = Clock::now();
    // Connections past their head's time go.
    while (!waiting.empty() && waiting.front().head_deadline <= now) close(waiting, waiting.begin());
    if (listener_rests && now >= listener_rests_until) {
      listener_rests = false;
      epoll_event readable{.events = EPOLLIN, .data = {.ptr = &listener_tag}};
      (void)::epoll_ctl(events, EPOLL_CTL_MOD, listener_.get(), &readable);
    }
    auto next = Clock::time_point::max();
    if (!waiting.empty()) next = waiting.front().head_deadline;
    if (listener_rests) next = std::min(next, listener_rests_until);
    int timeout_ms = -1;
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    closed.clear();
    const int count = ::epoll_wait(events, ready.data(), static_cast<int>(ready.size()), timeout_ms);
    if (count < 0 && errno != EINTR) return;
    bool accepting = false;
    for (int i = 0; i < count; ++i) {
      void* tag = ready[static_cast<std::size_t>(i)].data.ptr;
      if (tag == &stop_tag) return;
      if (tag == &listener_tag) {
        accepting = true;
        continue;
      }
      Connection& connection = *static_cast<Connection*>(tag);
      if (connection.done) continue;
      const bool keep = connection.answering ? send_more(connection, piece, kPiecesPerTurn) : read_more(connection.self);
      if (!keep) close(list_of(connection), connection.self);
    }
    if (!accepting) continue;
    now = Clock::now();
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      utils::FileDescriptor socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (socket.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: a waiting connection gives way, or else the connection
          // stays queued while the listener rests, rather than spin on it.
          if (close_oldest_waiting()) continue;
          listener_rests = true;
          listener_rests_until = now + kAcceptRest;
          epoll_event none{.events = 0, .data = {.ptr = &listener_tag}};
          (void)::epoll_ctl(events, EPOLL_CTL_MOD, listener_.get(), &none);
        }
        break;
      }
      if (waiting.size() >= kMaxWaiting) close_oldest_waiting();
      Connection& connection = waiting.emplace_back();
      connection.self = std::prev(waiting.end());
      connection.socket = std::move(socket);
      connection.head_deadline = now + kHeadTime;
      // A player sends its head with its connection: mostly it is here already.
      if (!read_more(connection.self) || (!connection.answering && !watch_connection(connection, EPOLLIN))) {
        close(list_of(connection), connection.self);
      }
    }
  }
}

bool MediaFileServer::for_the_page(std::string_view head) const {
  const auto request = read_request_head(head);
  return request && names_host(*request, authority_) && under_prefix(target_path(request->target), prefix_);
}

void MediaFileServer::begin_answer(Connection& connection) {
  std::string head = std::move(connection.head);
  head.resize(head.find("\r\n\r\n") + 2);
  const auto request = read_request_head(head);
  std::string path_text;
  AssetAnswer answer{.status = 400, .text = "Bad Request"};
  if (request && !names_host(*request, authority_)) {
    // Another name for the loopback address: a page of another site whose name was made
    // to point here, say.
    answer = AssetAnswer{.status = 421, .text = "Misdirected Request"};
  } else if (request) {
    const std::string_view target = target_path(request->target);
    const bool ours = under_prefix(target, prefix_);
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
  } else if (body) {
    connection.offset = answer.range.first;
    connection.left = answer.range.length;
    connection.file = std::move(answer.file);
  }
  connection.out = std::move(out);
}

bool MediaFileServer::send_more(Connection& connection, std::string& piece, int pieces) {
  const int fd = connection.socket.get();
  while (connection.out_sent < connection.out.size()) {
    const ssize_t sent = ::send(fd, connection.out.data() + connection.out_sent,
                                connection.out.size() - connection.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    connection.out_sent += static_cast<std::size_t>(sent);
  }
  for (int i = 0; i < pieces && connection.file && connection.left > 0; ++i) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(connection.left, piece.size()));
    ssize_t n = -1;
    do {
      n = ::pread(connection.file->fd.get(), piece.data(), want, static_cast<off_t>(connection.offset));
    } while (n < 0 && errno == EINTR);
    // A file that shrank under the player ends the answer short; the player sees the cut.
    if (n <= 0) return false;
    ssize_t sent = -1;
    do {
      sent = ::send(fd, piece.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // What the socket did not take is read again in the next turn.
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    connection.offset += static_cast<std::uint64_t>(sent);
    connection.left -= static_cast<std::uint64_t>(sent);
  }
  // Done once all is sent; the connection is then closed.
  return connection.file && connection.left > 0;
}

}  // namespace vexorant::shell
