// Reading the input beside the stop signal.
#include "main/stoppable_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vexorant::main {

StoppableInput::int_type StoppableInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  while (!ended_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopped_fd_, POLLIN, 0}};
    const nfds_t count = stopped_fd_ >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      ended_ = true;
      break;
    }
    // A stop wins over input that is waiting: the signal asked for the end now.
    if (count == 2 && fds[1].revents != 0) {
      ended_ = true;
      break;
    }
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      ended_ = true;
      break;
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
  }
  return traits_type::eof();
}

}  // namespace vexorant::main
