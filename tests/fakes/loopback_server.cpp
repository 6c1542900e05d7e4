// Accepting, routing, recording and writing scripted replies.
#include "fakes/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "fakes/ascii.hpp"
#include "fakes/request_reader.hpp"
#include "fakes/socket_stream.hpp"

namespace vexorant::fakes {
namespace {

bool has_field(const std::vector<HeaderField>& headers, std::string_view name) {
  for (const HeaderField& field : headers) {
    if (ascii_iequals(field.name, name)) return true;
  }
  return false;
}

// Frames bytes as one HTTP chunk, hex length first: 26 bytes become "1a", CRLF, the bytes, CRLF.
// The buffer has room for 16 hex digits, CRLF and the terminator.
std::string chunk(std::string_view bytes) {
  char size[32];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string out(size, static_cast<std::size_t>(n));
  out.append(bytes);
  out.append("\r\n");
  return out;
}

bool wants_close(const RecordedRequest& request) {
  if (request.version == "HTTP/1.0") return true;
  const auto connection = request.header("Connection");
  return connection && ascii_iequals(*connection, "close");
}

}  // namespace

LoopbackServer::LoopbackServer() {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // With EFD_SEMAPHORE a read takes one from the count, not all of it, so release(3) can satisfy
  // three separate reads.
  release_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (stop_fd_ < 0 || release_fd_ < 0 || listen_fd_ < 0) {
    start_error_ = std::string("socket set-up failed: ") + std::strerror(errno);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    start_error_ = std::string("binding 127.0.0.1 failed: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() { shutdown(); }

std::string LoopbackServer::authority() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::url(std::string_view path) const { return "http://" + authority() + std::string(path); }

void LoopbackServer::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void LoopbackServer::route(std::string method, std::string path, std::vector<Reply> replies) {
  struct Turns {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  // reply_for() copies the handler for each request, so the turn counter sits behind a shared_ptr
  // common to the copies, with its own mutex for simultaneous connections.
  auto turns = std::make_shared<Turns>();
  turns->replies = std::move(replies);
  route(std::move(method), std::move(path), [turns](const RecordedRequest&) {
    std::lock_guard lock(turns->mutex);
    if (turns->replies.empty()) return Reply::text(500, "no replies scripted");
    const std::size_t at = std::min(turns->next, turns->replies.size() - 1);
    ++turns->next;
    return turns->replies[at];
  });
}

void LoopbackServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Requests already recorded count, so this may return at once; on timeout the result is whether
  // the count was reached.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::release(std::size_t count) {
  if (release_fd_ < 0 || count == 0) return;
  const std::uint64_t value = count;
  [[maybe_unused]] const ssize_t written = ::write(release_fd_, &value, sizeof value);
}

// Later calls return at once, so the destructor may follow an explicit call. It joins the
// connection threads, so a handler must not call it.
void LoopbackServer::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
  }
  // The acceptor is what adds workers, so it must end before the list is taken.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without mutex_, since serve() may still need it; the descriptors are closed only
  // afterwards because the workers' streams use them.
  for (std::thread& worker : workers) worker.join();
  for (int* fd : {&listen_fd_, &stop_fd_, &release_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void LoopbackServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so no connection is accepted once the stop signal is seen. The
    // signal is not read here and stays set for the connections.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Without Nagle's delay, small pieces go out as they are written, which keeps scripted delays
    // visible to the client.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  SocketStream stream(fd, stop_fd_, release_fd_);
  while (true) {
    ReadResult read = read_request(stream);
    if (read.outcome == ReadOutcome::Malformed) {
      stream.write_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (read.outcome != ReadOutcome::Request) return;
    {
      // Recorded before the reply is chosen, so wait_for_requests() sees a request even while its
      // reply is stalled.
      std::lock_guard lock(mutex_);
      requests_.push_back(read.request);
    }
    arrived_.notify_all();
    const Reply reply = reply_for(read.request);
    if (!send_reply(stream, read.request, reply) || wants_close(read.request)) return;
  }
}

Reply LoopbackServer::reply_for(const RecordedRequest& request) {
  Handler handler;
  {
    // The handler is copied out so that it runs unlocked and may call route() itself, as cache
    // creation in GeminiRestFake does.
    std::lock_guard lock(mutex_);
    const auto found = routes_.find({request.method, request.path});
    handler = found != routes_.end() ? found->second : fallback_;
  }
  if (!handler) return Reply::text(404, "no route for " + request.method + " " + request.path);
  // An exception leaving the thread's function would end the process, so it becomes a 500 reply.
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return Reply::text(500, std::string("handler failed: ") + e.what());
  }
}

// Returns true only when the connection can carry another request: the ending was Complete and the
// writes succeeded.
bool LoopbackServer::send_reply(SocketStream& stream, const RecordedRequest& request, const Reply& reply) {
  if (!reply.send_head) {
    if (reply.ending == Ending::Stall) stream.hold();
    return false;
  }
  const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  // Three bytes repeated 4 times count as 12, giving Content-Length 12 for Complete and 13 for
  // another ending.
  std::uint64_t total = 0;
  for (const Piece& piece : reply.body) total += piece.bytes.size() * piece.repeat;

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const HeaderField& field : reply.headers) head += field.name + ": " + field.value + "\r\n";
  if (!bodyless) {
    if (reply.chunked) {
      if (!has_field(reply.headers, "Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
    } else if (!has_field(reply.headers, "Content-Length")) {
      // An unfinished body promises one byte more than it will ever get.
      head += "Content-Length: " + std::to_string(total + (reply.ending == Ending::Complete ? 0 : 1)) + "\r\n";
    }
  }
  head += "\r\n";
  if (!stream.write_all(head)) return false;

  if (!bodyless && request.method != "HEAD") {
    for (const Piece& piece : reply.body) {
      // A held piece waits once, before its first repeat, while the delay applies before each
      // repeat.
      if (piece.held && !stream.hold()) return false;
      // Framing comes before repeating, so "ab" repeated 3 times in a chunked reply goes out as
      // three chunks of two bytes.
      const std::string framed = reply.chunked && !piece.bytes.empty() ? chunk(piece.bytes) : piece.bytes;
      for (std::uint64_t sent = 0; sent < piece.repeat; ++sent) {
        if (piece.delay.count() > 0 && !stream.wait(piece.delay)) return false;
        // An empty chunk would end a chunked body.
        if (!framed.empty() && !stream.write_all(framed)) return false;
      }
    }
  }
  switch (reply.ending) {
    case Ending::Complete:
      // Only a chunked body needs the closing zero-length chunk; after a HEAD or bodyless reply it
      // would be read as the start of the next response.
      return bodyless || request.method == "HEAD" || !reply.chunked || stream.write_all("0\r\n\r\n");
    case Ending::Cut:
      return false;
    case Ending::Stall:
      stream.hold();
      return false;
  }
  return false;
}

}  // namespace vexorant::fakes
