// Non-blocking socket I/O with poll, cut short by the server's stop descriptor.
#include "fakes/socket_stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vexorant::fakes {

// Moves bytes over a connected socket until the peer leaves or the server stops. Reads and writes
// try the socket first and poll only when it would block, with the stop descriptor in the same
// poll. Nothing here reads the stop descriptor, so once it is readable it ends later waits too.
// The delays and holds do not watch the client, so a client that leaves does not cut them short.
SocketStream::SocketStream(int fd, int stop_fd, int release_fd) : fd_(fd), stop_fd_(stop_fd), release_fd_(release_fd) {}

SocketStream::~SocketStream() { close(); }

void SocketStream::close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The -1 makes a second close do nothing, such as the destructor's after an explicit one, and
    // ends the loops of later reads and writes.
    fd_ = -1;
  }
}

bool SocketStream::read_more() {
  char chunk[16384];
  while (fd_ >= 0) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    // After an interrupted poll revents is still 0 from the initialiser, so the loop goes back to
    // recv.
    if (fds[1].revents != 0) return false;
  }
  return false;
}

bool SocketStream::write_all(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
  }
  // Empty input succeeds even on a closed stream; bytes left over on a closed one give false.
  return bytes.empty();
}

bool SocketStream::wait(std::chrono::milliseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (true) {
    // Worked out afresh on each pass, so an interrupted poll waits only for what is left of the
    // delay.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd stop{stop_fd_, POLLIN, 0};
    const int ready = ::poll(&stop, 1, static_cast<int>(left.count()));
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool SocketStream::hold() {
  while (true) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {release_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Tested before the release, so shutdown wins when both are readable.
    if (fds[0].revents != 0) return false;
    std::uint64_t one = 0;
    // A semaphore eventfd hands each release to exactly one reader; losing the race to
    // another held connection just means waiting again.
    if (::read(release_fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
  }
}

}  // namespace vexorant::fakes
