// A neighbour on the machine floods the loopback media server: it holds a thousand, then
// ten thousand connections, sending request lines a byte at a time, sending nothing, or
// asking with another Host, and opens each one the server closes again at once. The
// page's range requests are still answered within a second, and the server's threads
// and descriptors stay within its bounds.
#include "shell/media_file_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The page's requests that may take longer than a second: one in a hundred.
constexpr int kPageRequests = 200;
constexpr int kMayBeLate = kPageRequests / 100;
constexpr auto kInTime = std::chrono::seconds(1);
// A request that has not been answered by then counts as late and is given up.
constexpr auto kGiveUp = std::chrono::seconds(3);
// What the server may hold beyond the test's own, whatever the flood: its table, its
// listener and stop, a few to spare. A thread or descriptor per connection is far more.
constexpr std::size_t kServerDescriptors = 400;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

std::size_t entries_of(const char* folder) {
  std::size_t count = 0;
  std::error_code failed;
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) ++count;
  return count;
}

// The flood: `count` connections held on a thread of its own until it goes.
class Flood {
 public:
  Flood(std::uint16_t port, std::size_t count, std::string host)
      : address_(loopback(port)), held_(count), wrong_host_request_(fmt::format(
                                                    "GET /x HTTP/1.1\r\nHost: {}\r\n\r\n", std::move(host))),
        thread_([this](std::stop_token stop) { run(stop); }) {}
  ~Flood() {
    thread_.request_stop();
    thread_.join();
    for (const Held& held : held_) {
      if (held.fd >= 0) ::close(held.fd);
    }
    ::close(events_);
  }

  // Connections opened again after the server closed them.
  std::size_t reopened() const { return reopened_; }
  // Sockets the flood holds now (connected or connecting).
  std::size_t sockets() const { return sockets_; }

 private:
  enum class Kind { slow_line, idle, wrong_host };
  struct Held {
    int fd = -1;
    Kind kind = Kind::idle;
    bool connected = false;
    std::size_t sent = 0;
  };

  void open(std::size_t index) {
    Held& held = held_[index];
    held.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    held.connected = false;
    held.sent = 0;
    if (held.fd < 0) return;
    ++sockets_;
    epoll_event event{.events = EPOLLOUT, .data = {.u64 = index}};
    if ((::connect(held.fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 &&
         errno != EINPROGRESS) ||
        ::epoll_ctl(events_, EPOLL_CTL_ADD, held.fd, &event) != 0) {
      drop(held);
    }
  }
  void drop(Held& held) {
    ::close(held.fd);
    held.fd = -1;
    --sockets_;
  }
  void connected(std::size_t index) {
    Held& held = held_[index];
    held.connected = true;
    epoll_event event{.events = EPOLLIN, .data = {.u64 = index}};
    (void)::epoll_ctl(events_, EPOLL_CTL_MOD, held.fd, &event);
    if (held.kind == Kind::wrong_host) {
      (void)!::send(held.fd, wrong_host_request_.data(), wrong_host_request_.size(), MSG_NOSIGNAL);
    }
  }

  void run(const std::stop_token& stop) {
    for (std::size_t i = 0; i < held_.size(); ++i) held_[i].kind = static_cast<Kind>(i % 3);
    for (std::size_t i = 0; i < held_.size(); ++i) open(i);
    const std::string line = "GET /a-request-line-that-comes-one-byte-at-a-time HTTP/1.1\r\n";
    std::vector<epoll_event> ready(1024);
    auto next_bytes = Clock::now();
    while (!stop.stop_requested()) {
      const int count = ::epoll_wait(events_, ready.data(), static_cast<int>(ready.size()), 20);
      if (count < 0 && errno != EINTR) break;
      for (int i = 0; i < count; ++i) {
        const std::size_t index = ready[static_cast<std::size_t>(i)].data.u64;
        Held& held = held_[index];
        if (held.fd < 0) continue;
        if (!held.connected) {
          int error = 0;
          socklen_t length = sizeof error;
          if (::getsockopt(held.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            drop(held);
            open(index);
          } else {
            connected(index);
          }
          continue;
        }
        char buffer[1024];
        const ssize_t n = ::recv(held.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          drop(held);
          open(index);
          ++reopened_;
        }
      }
      // The slow ones send their next byte, and those that could not be opened try again,
      // every tenth of a second.
      const auto now = Clock::now();
      if (now < next_bytes) continue;
      next_bytes = now + std::chrono::milliseconds(100);
      for (std::size_t index = 0; index < held_.size(); ++index) {
        Held& held = held_[index];
        if (held.fd < 0) {
          open(index);
        } else if (held.connected && held.kind == Kind::slow_line && held.sent < line.size() &&
                   ::send(held.fd, line.data() + held.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++held.sent;
        }
      }
    }
  }

  const sockaddr_in address_;
  const int events_ = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Held> held_;
  const std::string wrong_host_request_;
  std::atomic<std::size_t> reopened_{0};
  std::atomic<std::size_t> sockets_{0};
  std::jthread thread_;  // last: it uses the members above
};

// One range request as the page's player makes it, on a connection of its own; the body
// when the whole answer came before `give_up`.
std::optional<std::string> page_request(std::uint16_t port, const std::string& request, Clock::time_point give_up) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closed {
    int fd;
    ~Closed() { ::close(fd); }
  } closed{fd};
  const sockaddr_in address = loopback(port);
  const auto wait = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    pollfd ready{fd, events, 0};
    return left > 0 && ::poll(&ready, 1, static_cast<int>(left)) == 1;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !wait(POLLOUT)) return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  }
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    if (!wait(POLLIN)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (!answer.starts_with("HTTP/1.1 206 ")) return std::nullopt;
  const std::size_t body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  return answer.substr(body + 4);
}

TEST(MediaFileServerFlood, ThePagesRequestsAreAnsweredInTimeWhileANeighbourHoldsThousandsOfConnections) {
  // Ten thousand connections and the test's own, and the server's.
  constexpr rlim_t kDescriptors = 12'000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < kDescriptors) {
    limit.rlim_cur = kDescriptors;
    limit.rlim_max = std::max(limit.rlim_max, kDescriptors);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      GTEST_SKIP() << "this process may not hold " << kDescriptors << " descriptors";
    }
  }
  test_support::TempDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  std::string bytes(64 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  std::ofstream(clip, std::ios::binary) << bytes;
  auto started = MediaFileServer::start(
      {.scope = std::make_shared<AssetScope>(std::vector<fs::path>{dir.path() / "**"}, PathVariables{})});
  ASSERT_TRUE(started) << started.error();
  const std::unique_ptr<MediaFileServer> server = std::move(*started);
  const std::uint16_t port = test_support::loopback_port(server->base_url());
  const std::string url = server->url_for(clip);
  const std::string target = url.substr(url.find('/', 7));
  const std::string host = fmt::format("127.0.0.1:{}", port);

  const std::size_t threads_before = entries_of("/proc/self/task");
  const std::size_t descriptors_before = entries_of("/proc/self/fd");
  for (const std::size_t held : {std::size_t{1'000}, std::size_t{10'000}}) {
    SCOPED_TRACE(fmt::format("{} connections held", held));
    Flood flood(port, held, "attacker.example:" + std::to_string(port));
    // Until the flood has filled the server and is being turned away.
    const auto ceiling = Clock::now() + std::chrono::seconds(20);
    while (flood.reopened() < held / 2 && Clock::now() < ceiling) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(flood.reopened(), held / 2) << "the flood never got going";

    int late = 0;
    int asked = 0;
    std::size_t most_threads = 0;
    std::size_t most_descriptors = 0;
    for (; asked < kPageRequests && late <= kMayBeLate; ++asked) {
      const std::size_t first = static_cast<std::size_t>(asked) * 301 % (bytes.size() - 4096);
      const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nRange: bytes={}-{}\r\n\r\n", target,
                                              host, first, first + 4095);
      const auto asked_at = Clock::now();
      const auto body = page_request(port, request, asked_at + kGiveUp);
      if (!body || Clock::now() - asked_at > kInTime || *body != bytes.substr(first, 4096)) ++late;
      // Counting ten thousand descriptors takes a while: every tenth request.
      if (asked % 10 == 0) {
        most_threads = std::max(most_threads, entries_of("/proc/self/task"));
        most_descriptors = std::max(most_descriptors, entries_of("/proc/self/fd") - flood.sockets());
      }
    }
    EXPECT_LE(late, kMayBeLate) << "of " << asked << " requests, " << flood.reopened() << " reopened";
    // The flood's own thread is the one more.
    EXPECT_LE(most_threads, threads_before + 1);
    EXPECT_LE(most_descriptors, descriptors_before + kServerDescriptors);
  }
}

}  // namespace
}  // namespace vexorant::shell
