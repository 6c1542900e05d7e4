// A connected socket for the loopback fakes: reads and writes that give up when the
// server shuts down, and the waits (delays, held pieces, stalls) that a reply script uses.
// Every blocking step polls the server's stop descriptor, so shutdown never hangs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vexorant::fakes {

class SocketStream {
 public:
  // Takes ownership of `fd`; `stop_fd` and `release_fd` are the server's (an eventfd that
  // turns readable at shutdown, and a semaphore eventfd counting releases).
  SocketStream(int fd, int stop_fd, int release_fd);
  ~SocketStream();
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // Appends what arrives to buffer(); false at end of stream, on error or at shutdown.
  bool read_more();
  std::string& buffer() { return buffer_; }

  // Sends all of `bytes`; false when the peer went away or the server shuts down.
  bool write_all(std::string_view bytes);

  // Waits for `delay`; false when the server shuts down first.
  bool wait(std::chrono::milliseconds delay);
  // Waits for one release from the test; false when the server shuts down first.
  bool hold();

  // Closes the connection now (the peer sees the end of the stream).
  void close();

 private:
  int fd_;
  int stop_fd_;
  int release_fd_;
  std::string buffer_;
};

}  // namespace vexorant::fakes
