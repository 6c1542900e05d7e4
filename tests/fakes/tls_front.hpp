// A TLS front for a loopback fake: listens on 127.0.0.1 under a certificate made for this
// front alone (self-signed, for the address 127.0.0.1), and passes each connection's
// bytes, decrypted, to the fake behind it and its answers back. Every reply the fake is
// scripted with is then also an https answer, and what the fake records is what the
// client sent over TLS.
//
//   fakes::UpdateFake releases;
//   fakes::TlsFront front(releases.server().port(), dir);
//   env.set("SSL_CERT_FILE", front.certificate_file().string());  // the client trusts it
//   ... GET front.url("/release/latest.json") ...
//
// Only HTTP/1.1 is offered. shutdown() (also run by the destructor) ends every connection
// at once and joins all threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace vexorant::fakes {

class TlsFront {
 public:
  // In front of the server at 127.0.0.1:`backend_port`; the certificate is written into
  // `folder` as "tls-front-<port>.pem".
  TlsFront(std::uint16_t backend_port, const std::filesystem::path& folder);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // False when the certificate or the socket could not be made; start_error() says why.
  bool started() const { return port_ != 0; }
  const std::string& start_error() const { return start_error_; }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "") const;  // "https://127.0.0.1:<port>" + path
  // The certificate in PEM form: the one a client must trust to reach this front.
  const std::filesystem::path& certificate_file() const { return certificate_file_; }

  void shutdown();

 private:
  void accept_loop();
  void serve(int client);

  std::uint16_t backend_port_;
  std::filesystem::path certificate_file_;
  ssl_ctx_st* context_ = nullptr;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string start_error_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace vexorant::fakes
