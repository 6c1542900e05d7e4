// The certificate made on the spot, the TLS handshake and the two-way pump. Sockets are
// non-blocking and every wait polls the stop descriptor beside them, so that shutdown
// never waits for a client or the fake behind.
#include "fakes/tls_front.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vexorant::fakes {
namespace {

// Ends TLS in front of a plain HTTP fake. The constructor makes a key and certificate, opens the
// listening socket, writes the certificate to disk and starts the accept thread, which gives each
// client a worker of its own. A worker does the handshake, connects to the backend and copies
// bytes both ways until one side ends. All these threads share the stop eventfd, which shutdown
// signals before it joins them and frees what they used.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Owns one descriptor and closes it at the end of the scope. A negative value means there is none,
// so the -1 of a failed connect_backend can be stored and tested through get().
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject because it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
  // worked.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A P-256 key and a certificate for 127.0.0.1 signed by it, valid for a day.
bool make_certificate(std::unique_ptr<EVP_PKEY, KeyFree>& key, std::unique_ptr<X509, CertificateFree>& certificate) {
  key.reset(EVP_EC_gen("P-256"));
  certificate.reset(X509_new());
  if (!key || !certificate) return false;
  X509* c = certificate.get();
  X509_NAME* name = X509_get_subject_name(c);
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions. The
  // start lies an hour back, so the certificate is already valid at its first use. The chain stops
  // at the first failure, and signing comes last because the signature covers everything set
  // before it.
  return X509_set_version(c, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600) != nullptr && X509_set_pubkey(c, key.get()) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                    -1, -1, 0) == 1 &&
         X509_set_issuer_name(c, name) == 1 && add_extension(c, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(c, NID_subject_alt_name, "IP:127.0.0.1") && X509_sign(c, key.get(), EVP_sha256()) > 0;
}

bool write_certificate(X509* certificate, const std::filesystem::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return false;
  const bool written = PEM_write_X509(out, certificate) == 1;
  // fclose stands first so that the file is closed even after a failed PEM write; an error that
  // shows up only when the buffer is flushed also counts as failure.
  return std::fclose(out) == 0 && written;
}

// Waits until `fd` is ready for `events`; false once the front stops (or poll fails).
bool wait_for(int fd, short events, int stop_fd) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Stopping wins over a ready socket. An error or hang-up on `fd` counts as ready, and the
    // caller's next call on the socket then reports it.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

// Waits as OpenSSL asks after a call that returned `result`; false on any other failure.
bool wait_for_tls(SSL* ssl, int result, int fd, int stop_fd) {
  // The direction comes from OpenSSL and not from the caller's operation, because a TLS read may
  // have to write first and a write may have to read.
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return wait_for(fd, POLLIN, stop_fd);
    case SSL_ERROR_WANT_WRITE:
      return wait_for(fd, POLLOUT, stop_fd);
    default:
      return false;
  }
}

bool send_all(int fd, const char* bytes, std::size_t size, int stop_fd) {
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, stop_fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool tls_send_all(SSL* ssl, const char* bytes, std::size_t size, int fd, int stop_fd) {
  while (size > 0) {
    // After a wait the loop repeats the call with the same pointer and size, as OpenSSL requires
    // of a retried write. The caller passes at most one 16384-byte buffer, so the cast to int
    // fits.
    const int n = SSL_write(ssl, bytes, static_cast<int>(size));
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
    } else if (!wait_for_tls(ssl, n, fd, stop_fd)) {
      return false;
    }
  }
  return true;
}

int connect_backend(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int on = 1;
  // Connects while the socket still blocks, so a zero result means the connection stands; only
  // then does it become non-blocking, as the pump needs.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Works in stages. A stage that fails leaves its reason in start_error_ and port_ at 0, so
// started() is false, and shutdown() later releases whatever had been made by then.
TlsFront::TlsFront(std::uint16_t backend_port, const std::filesystem::path& folder) : backend_port_(backend_port) {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertificateFree> certificate;
  if (!make_certificate(key, certificate)) {
    start_error_ = "the certificate could not be made";
    return;
  }
  context_ = SSL_CTX_new(TLS_server_method());
  // The context takes its own references to the certificate and key, so the local owners may free
  // theirs when the constructor returns.
  if (context_ == nullptr || SSL_CTX_use_certificate(context_, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, key.get()) != 1) {
    start_error_ = "the TLS context could not be made";
    return;
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (stop_fd_ < 0 || listen_fd_ < 0) {
    start_error_ = std::string("socket set-up failed: ") + std::strerror(errno);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0, so the kernel picks a free port; getsockname reads it back for the URL
  // and the certificate's file name.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    start_error_ = std::string("binding 127.0.0.1 failed: ") + std::strerror(errno);
    return;
  }
  const std::uint16_t port = ntohs(address.sin_port);
  certificate_file_ = folder / ("tls-front-" + std::to_string(port) + ".pem");
  if (!write_certificate(certificate.get(), certificate_file_)) {
    start_error_ = "the certificate could not be written to " + certificate_file_.string();
    return;
  }
  // Set once the socket listens and the certificate file is complete, so a test that sees
  // started() can load the file and connect.
  port_ = port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() { shutdown(); }

std::string TlsFront::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The order matters. The flag turns later calls into no-ops, the signal wakes the threads, and the
// acceptor is joined before the workers are collected so that none can be added afterwards. The
// descriptors and the TLS context go last because the threads use them until they end.
void TlsFront::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    // No thread reads this counter back, so the descriptor stays readable and wakes the acceptor
    // and every worker, not just the first to notice.
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  for (int* fd : {&listen_fd_, &stop_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  SSL_CTX_free(context_);
  context_ = nullptr;
}

void TlsFront::accept_loop() {
  while (true) {
    if (!wait_for(listen_fd_, POLLIN, stop_fd_)) return;
    // The listening socket is non-blocking, so a client that vanished between poll and accept
    // gives an error and another wait instead of a stuck thread.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Guards the list against shutdown(). Finished workers stay in it until they are joined there.
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsFront::serve(int client_fd) {
  // OpenSSL writes with write(2): a client that went away must end the pump, not the test.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  const Descriptor client(client_fd);
  // Declared after `client` and so destroyed before it: the SSL object goes while its descriptor
  // is still open. SSL_set_fd does not hand over ownership, so the close is left to `client`.
  const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_));
  if (!ssl || SSL_set_fd(ssl.get(), client.get()) != 1) return;
  for (int result = 0; (result = SSL_accept(ssl.get())) != 1;) {
    if (!wait_for_tls(ssl.get(), result, client.get(), stop_fd_)) return;
  }
  // Opened only after the handshake, so a client that fails it never reaches the fake as a
  // connection.
  const Descriptor backend(connect_backend(backend_port_));
  if (backend.get() < 0) return;

  // Shared by both directions, which works because each piece is sent in full before the next read
  // overwrites it.
  char buffer[16384];
  while (true) {
    bool moved = false;
    const int from_client = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (from_client > 0) {
      if (!send_all(backend.get(), buffer, static_cast<std::size_t>(from_client), stop_fd_)) return;
      moved = true;
    } else if (SSL_get_error(ssl.get(), from_client) != SSL_ERROR_WANT_READ) {
      return;  // the client closed, or the connection failed
    }
    const ssize_t from_backend = ::recv(backend.get(), buffer, sizeof buffer, 0);
    if (from_backend > 0) {
      if (!tls_send_all(ssl.get(), buffer, static_cast<std::size_t>(from_backend), client.get(), stop_fd_)) return;
      moved = true;
    } else if (from_backend == 0) {
      // Sends the TLS close notice, so the client can tell the backend's normal end of stream from
      // a connection cut short.
      SSL_shutdown(ssl.get());
      return;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return;
    }
    // Sleeps only after a pass in which neither side had data. Bytes that OpenSSL has already
    // taken off the socket would not wake poll, so SSL_pending is asked as well.
    if (moved || SSL_pending(ssl.get()) > 0) continue;
    pollfd fds[3] = {{client.get(), POLLIN, 0}, {backend.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[2].revents != 0) return;
  }
}

}  // namespace vexorant::fakes
