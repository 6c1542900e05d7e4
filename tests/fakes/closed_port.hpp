// A loopback port where nothing listens: the socket is bound (so no other test can take
// the port) but never listens, so every connection attempt is refused at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexorant::fakes {

class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }  // 0 when no port could be bound
  std::string url(std::string_view path = "") const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vexorant::fakes
