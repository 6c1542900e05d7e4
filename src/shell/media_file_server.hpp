// The asset scope's files over plain HTTP on the loopback address, for the page's media
// player. WebKitGTK's player takes its sources only from http, https and its own built-in
// schemes: it refuses a video addressed through the asset protocol before a byte is asked
// for. This server serves the same files in the same way as the asset protocol (the scope
// check, the one open without following links, ranges), with the same headers, and only
// under a path prefix drawn at random for each run: another program on the machine, or a
// page that was not given the prefix, reads nothing through it. A request must name this
// server's own address as its host ("127.0.0.1:<port>"), so that a page whose own name was
// made to point at the loopback address reads nothing either, prefix or not. Connections
// that have not sent a request yet give way to new ones when the server is full, so that
// connections held open by another program take no player's place; one thread serves
// them all, and the descriptors it holds are bounded whatever a neighbour opens.
//
//   auto server = MediaFileServer::start({.scope = scope, .content_type = guess});
//   video.src = (*server)->url_for("/home/me/clip.mp4");
//   // "http://127.0.0.1:41234/3f…9a/home/me/clip.mp4"
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/owned_thread.hpp"
#include "shell/asset_scope.hpp"
#include "utils/file_descriptor.hpp"

namespace vexorant::shell {

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

struct MediaFileServerOptions {
  std::shared_ptr<const AssetScope> scope;
  // The media type of a file that is served, by its path.
  std::function<std::string(const std::filesystem::path&)> content_type;
  // Sent with every answer, after the answer's own.
  ResponseHeaders headers;
  // Run between the scope check of a path and its open (see asset_file.hpp).
  std::function<void(const std::filesystem::path&)> after_check;
  // Told of every answer: the request target without the prefix, the status, the headers.
  std::function<void(std::string_view target, int status, const ResponseHeaders& headers)> on_answer;
};

class MediaFileServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  static std::expected<std::unique_ptr<MediaFileServer>, std::string> start(MediaFileServerOptions options);

  // Stops taking connections, ends the open ones and waits for its thread.
  ~MediaFileServer();
  MediaFileServer(const MediaFileServer&) = delete;
  MediaFileServer& operator=(const MediaFileServer&) = delete;

  // "http://127.0.0.1:<port>/<prefix>": a file's address is this followed by its absolute
  // path with every byte but letters, digits, "-._~" and "/" percent-encoded.
  const std::string& base_url() const { return base_url_; }
  std::string url_for(const std::filesystem::path& file) const;

 private:
  // A connection of the loop's table (media_file_server.cpp).
  struct Connection;

  MediaFileServer(MediaFileServerOptions options, utils::FileDescriptor listener, utils::FileDescriptor wake,
                  std::string prefix, int port);
  // The one thread of the server: accepts, reads heads, sends answers, until the stop.
  void run();
  // Whether a complete head is one the page makes: this server's host, under the prefix.
  bool for_the_page(std::string_view head) const;
  // Makes the answer to the connection's complete head, ready to be sent.
  void begin_answer(Connection& connection);
  // Sends what the socket takes of the answer, at most `pieces` pieces of the file at a
  // time; false once the answer is sent or cannot be, and the connection is done with.
  bool send_more(Connection& connection, std::string& piece, int pieces);

  MediaFileServerOptions options_;
  utils::FileDescriptor listener_;
  // Readable once the server stops: every wait polls it beside its socket.
  utils::FileDescriptor wake_;
  std::string prefix_;
  // "127.0.0.1:<port>", the one host a request may name.
  std::string authority_;
  std::string base_url_;
  runtime::OwnedThread loop_;  // last: it uses the members above
};

}  // namespace vexorant::shell
