// The headless host's standard input, read so that a stop signal ends it: what the host
// reads then is the end of input, and it winds down as it does when its caller closes the
// input.
#pragma once

#include <array>
#include <streambuf>

namespace vexorant::main {

class StoppableInput : public std::streambuf {
 public:
  // Reads `fd` until its end or until `stopped_fd` becomes readable, whichever comes first.
  StoppableInput(int fd, int stopped_fd) : fd_(fd), stopped_fd_(stopped_fd) {}

 protected:
  int_type underflow() override;

 private:
  int fd_;
  int stopped_fd_;
  bool ended_ = false;
  std::array<char, 65536> buffer_{};
};

}  // namespace vexorant::main
