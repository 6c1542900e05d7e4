// The loopback server under every provider fake: binds 127.0.0.1 on a free port, answers
// each request by a route the test scripted, and records every request it received.
//
//   fakes::LoopbackServer server;
//   server.route("POST", "/v1/audio/transcriptions", fakes::Reply::json(200, R"({"text":"hi"})"));
//   ... send to server.url("/v1/audio/transcriptions") ...
//   EXPECT_EQ(server.requests().at(0).parts().at(0).name, "file");
//
// Requests without a route get 404. Each connection is served on its own thread and
// kept alive between requests. shutdown() (also run by the destructor) ends every wait,
// delay, held piece and stall at once and joins all threads; it never hangs.
// The server speaks plain HTTP/1.1 only; it also accepts the absolute-form targets that
// clients send to a proxy, and CONNECT, so one instance can stand in for a proxy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/recorded_request.hpp"
#include "fakes/reply.hpp"

namespace vexorant::fakes {

class SocketStream;

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // False when the socket could not be bound; start_error() then says why.
  bool started() const { return port_ != 0; }
  const std::string& start_error() const { return start_error_; }

  std::uint16_t port() const { return port_; }
  std::string authority() const;                      // "127.0.0.1:<port>"
  std::string url(std::string_view path = "") const;  // "http://127.0.0.1:<port>" + path

  // Routes match the method and the path exactly (the query is not compared); a later
  // route for the same pair replaces the earlier one. For CONNECT the path is the
  // "host:port" target.
  void route(std::string method, std::string path, Reply reply);
  // Replies in turn, one per request; the last one repeats.
  void route(std::string method, std::string path, std::vector<Reply> replies);
  void route(std::string method, std::string path, Handler handler);
  // Answers what no route matches (404 otherwise).
  void fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests were received; false when `timeout` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Lets `count` held pieces or stalls go on (each one takes one release).
  void release(std::size_t count = 1);

  void shutdown();

 private:
  void accept_loop();
  void serve(int fd);
  Reply reply_for(const RecordedRequest& request);
  bool send_reply(SocketStream& stream, const RecordedRequest& request, const Reply& reply);

  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int release_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string start_error_;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace vexorant::fakes
