// The loopback media server over real files and real sockets: what a request under the
// run's prefix gets, ranges included; that nothing outside the scope or the prefix is
// served, nor anything asked for under another host name; that a link swapped in after
// the scope check is never followed; that connections held open without a request take
// no player's place and that a refused connection is closed at once; and that the
// server's end is not held up by a player that stopped reading.
#include "shell/media_file_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/path_encoding.hpp"
#include "support/case_names.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::shell {
namespace {

namespace fs = std::filesystem;

using test_support::RawResponse;

// Far longer than any answer of these tests takes: a server that fails to answer or to
// close makes a test fail, never hang.
constexpr int kCeilingSeconds = 60;

// "127.0.0.1:<port>", the host that a page given `base_url` asks for.
std::string host_of(const std::string& base_url) { return base_url.substr(7, base_url.find('/', 7) - 7); }

int connect_to(const std::string& base_url) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval ceiling{.tv_sec = kCeilingSeconds, .tv_usec = 0};
  EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ceiling, sizeof ceiling), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(test_support::loopback_port(base_url));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Reads what the server still sends until it closes the connection; false when it has
// not closed it within the ceiling.
bool closed_by_server(int fd) {
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kCeilingSeconds * 1000) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads an answer to its end and returns the number of bytes after its head.
std::size_t body_length(int fd) {
  std::string raw;
  char buffer[65536];
  ssize_t n = 0;
  std::size_t head_end = std::string::npos;
  std::size_t body = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    if (head_end == std::string::npos) {
      raw.append(buffer, static_cast<std::size_t>(n));
      head_end = raw.find("\r\n\r\n");
      if (head_end != std::string::npos) body = raw.size() - head_end - 4;
    } else {
      body += static_cast<std::size_t>(n);
    }
  }
  return body;
}

// Sends `request` as it is and reads the answer to its end.
RawResponse round_trip(const std::string& base_url, const std::string& request) {
  return test_support::raw_round_trip(test_support::loopback_port(base_url), request);
}

std::string target_of(const std::string& url) { return url.substr(url.find('/', 7)); }

class MediaFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(videos());
    fs::create_directories(dir_.path() / "private");
    std::ofstream(videos() / "clip.mp4") << "0123456789";
    std::ofstream(videos() / "a b#c?d%.mp4") << "odd name";
    std::ofstream(videos() / "race.mp4") << "0123456789";
    std::ofstream(dir_.path() / "private" / "secret.mp4") << "PRIVATE VIDEO";
    auto started = MediaFileServer::start({
        .scope = std::make_shared<AssetScope>(std::vector<fs::path>{videos() / "**"}, PathVariables{}),
        .content_type = [](const fs::path& path) { return path.extension() == ".mp4" ? "video/mp4" : "x/other"; },
        .headers = {{"Access-Control-Allow-Origin", "vexorant://localhost"}, {"Content-Security-Policy", "policy"}},
        .after_check =
            [this](const fs::path& path) {
              if (path.filename() != "race.mp4") return;
              fs::remove(path);
              fs::create_symlink(dir_.path() / "private" / "secret.mp4", path);
            },
    });
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  fs::path videos() const { return dir_.path() / "videos"; }
  MediaFileServer& server() { return *server_; }

  RawResponse get(const std::string& target, const std::string& method = "GET", const std::string& extra = "") {
    return round_trip(server().base_url(),
                      method + " " + target + " HTTP/1.1\r\nHost: " + host_of(server().base_url()) + "\r\n" + extra +
                          "\r\n");
  }

  // A file of `size` bytes that differ from their neighbours, so that a range read from
  // the wrong place shows.
  std::string write_patterned(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::ofstream(videos() / name, std::ios::binary) << bytes;
    return bytes;
  }

  // A request whose answer has begun: the server holds it as a player's.
  int begin_answer(const std::string& file) {
    const int fd = connect_to(server().base_url());
    const std::string request = "GET " + target_of(server().url_for(videos() / file)) + " HTTP/1.1\r\nHost: " +
                                host_of(server().base_url()) + "\r\n\r\n";
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char first[16];
    EXPECT_EQ(::recv(fd, first, sizeof first, MSG_WAITALL), static_cast<ssize_t>(sizeof first));
    return fd;
  }

  test_support::TempDir dir_;
  std::unique_ptr<MediaFileServer> server_;
};

TEST_F(MediaFileServerTest, ListensOnLoopbackUnderAPrefixOfItsOwn) {
  EXPECT_TRUE(server().base_url().starts_with("http://127.0.0.1:")) << server().base_url();
  const std::string prefix = server().base_url().substr(server().base_url().rfind('/') + 1);
  EXPECT_EQ(prefix.size(), 32u);
  EXPECT_EQ(prefix.find_first_not_of("0123456789abcdef"), std::string::npos) << prefix;
  auto other = MediaFileServer::start({.scope = std::make_shared<AssetScope>(std::vector<fs::path>{}, PathVariables{})});
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->base_url().substr((*other)->base_url().rfind('/')), "/" + prefix);
  EXPECT_EQ(server().url_for("/x/a b#c.mp4"), server().base_url() + "/x/a%20b%23c.mp4");
}

struct ServedCase {
  std::string name;
  std::string method;
  // The file in the videos folder, or an absolute path; "!" asks for the target as given,
  // with "{prefix}" standing for "/" and the run's prefix, "{clip}" for clip.mp4's path.
  std::string file;
  std::string extra_headers;
  int status;
  std::string body;
  std::map<std::string, std::string> headers;
  TEST_CASE_PRINTS_NAME(ServedCase)
};

class MediaFileServerCaseTest : public MediaFileServerTest, public ::testing::WithParamInterface<ServedCase> {};

TEST_P(MediaFileServerCaseTest, AnswersAsTheAssetProtocolDoes) {
  const ServedCase& c = GetParam();
  std::string target;
  if (c.file.starts_with("!")) {
    target = c.file.substr(1);
    const std::string prefix = target_of(server().base_url());
    if (const auto at = target.find("{prefix}"); at != std::string::npos) target.replace(at, 8, prefix);
    if (const auto at = target.find("{clip}"); at != std::string::npos) {
      target.replace(at, 6, target_of(server().url_for(videos() / "clip.mp4")).substr(prefix.size()));
    }
  } else {
    target = target_of(server().url_for(c.file.starts_with("/") ? fs::path(c.file) : videos() / c.file));
  }
  RawResponse response = get(target, c.method, c.extra_headers);
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  for (const auto& [name, value] : c.headers) {
    EXPECT_EQ(response.headers[name], value) << name;
  }
  // Every answer carries the host's headers.
  EXPECT_EQ(response.headers["Content-Security-Policy"], "policy");
  EXPECT_EQ(response.headers["Access-Control-Allow-Origin"], "vexorant://localhost");
  EXPECT_EQ(response.headers["Content-Length"], std::to_string(c.method == "HEAD" ? 10 : response.body.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MediaFileServerCaseTest,
    ::testing::Values(
        ServedCase{"WholeFile", "GET", "clip.mp4", "", 200, "0123456789",
                   {{"Accept-Ranges", "bytes"}, {"Content-Type", "video/mp4"}, {"Connection", "close"}}},
        ServedCase{"Range", "GET", "clip.mp4", "Range: bytes=2-5\r\n", 206, "2345",
                   {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 2-5/10"}}},
        ServedCase{"RangeInLowerCase", "GET", "clip.mp4", "range:  bytes=-3 \r\n", 206, "789",
                   {{"Content-Range", "bytes 7-9/10"}}},
        ServedCase{"RangePastTheEnd", "GET", "clip.mp4", "Range: bytes=10-\r\n", 416, "Range Not Satisfiable",
                   {{"Content-Range", "bytes */10"}}},
        ServedCase{"HeadOnly", "HEAD", "clip.mp4", "", 200, "", {{"Content-Type", "video/mp4"}}},
        ServedCase{"NameWithSpaceHashQueryAndPercent", "GET", "a b#c?d%.mp4", "", 200, "odd name", {}},
        ServedCase{"OutsideTheScope", "GET", "../private/secret.mp4", "", 403, "Forbidden", {}},
        ServedCase{"LinkSwappedInAfterTheCheck", "GET", "race.mp4", "", 404, "Not Found", {}},
        ServedCase{"Missing", "GET", "gone.mp4", "", 404, "Not Found", {}},
        ServedCase{"WrongPrefix", "GET", "!/00000000000000000000000000000000/etc/hostname", "", 404, "Not Found", {}},
        ServedCase{"NoPrefix", "GET", "!/etc/hostname", "", 404, "Not Found", {}},
        ServedCase{"PrefixAlone", "GET", "!{prefix}", "", 404, "Not Found", {}},
        ServedCase{"PrefixAndPathAsGiven", "GET", "!{prefix}{clip}", "", 200, "0123456789", {}},
        // The prefix is a whole first segment: one that runs on is another, unknown one.
        ServedCase{"PrefixRunningOn", "GET", "!{prefix}x{clip}", "", 404, "Not Found", {}},
        ServedCase{"PrefixRunningOnWithoutASlash", "GET", "!{prefix}etc/hostname", "", 404, "Not Found", {}},
        ServedCase{"BrokenEscape", "GET", "!{prefix}/tmp/%zz", "", 400, "Bad Request", {}},
        ServedCase{"EncodedNul", "GET", "!{prefix}/tmp/a%00b", "", 400, "Bad Request", {}},
        ServedCase{"OtherMethod", "DELETE", "clip.mp4", "", 405, "Method Not Allowed", {{"Allow", "GET, HEAD"}}}),
    test_support::CaseName{});

TEST_F(MediaFileServerTest, AHeadThatIsNoRequestIsRefused) {
  const RawResponse response = round_trip(server().base_url(), "hello\r\n\r\n");
  EXPECT_EQ(response.status, 400);
}

TEST_F(MediaFileServerTest, EndsWhileAPlayerHoldsAnAnswerItDoesNotRead) {
  {
    std::ofstream big(videos() / "big.mp4", std::ios::binary);
    const std::string block(1 << 20, 'v');
    for (int i = 0; i < 32; ++i) big << block;
  }
  const int fd = connect_to(server().base_url());
  const std::string request = "GET " + target_of(server().url_for(videos() / "big.mp4")) + " HTTP/1.1\r\nHost: " +
                              host_of(server().base_url()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char first[16];
  ASSERT_GT(::recv(fd, first, sizeof first, MSG_WAITALL), 0);  // the answer has begun
  // A second connection that sends no request at all.
  const int silent = connect_to(server().base_url());
  server_.reset();  // returns although neither client will ever read or write again
  ::close(fd);
  ::close(silent);
}

// Another program on the machine opens many connections and sends nothing on them: the
// player's range requests are answered all the same, from the right bytes.
TEST_F(MediaFileServerTest, RangesAreAnsweredWhileManyIdleConnectionsAreHeld) {
  const std::string bytes = write_patterned("long.mp4", 256 * 1024);
  std::vector<int> idle;
  for (int i = 0; i < 48; ++i) idle.push_back(connect_to(server().base_url()));
  const std::string target = target_of(server().url_for(videos() / "long.mp4"));
  for (std::size_t first = 0; first < bytes.size(); first += 21 * 1024 + 5) {
    const std::size_t last = std::min(first + 4095, bytes.size() - 1);
    SCOPED_TRACE(first);
    RawResponse response = get(target, "GET", fmt::format("Range: bytes={}-{}\r\n", first, last));
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.headers["Content-Range"], fmt::format("bytes {}-{}/{}", first, last, bytes.size()));
    EXPECT_EQ(response.body, bytes.substr(first, last - first + 1));
  }
  for (const int fd : idle) ::close(fd);
}

// The server is full: the connection that has waited longest without a request gives way
// to a new one; answers in progress never do, and while every place is taken by one, a new
// connection is closed at once.
TEST_F(MediaFileServerTest, WhenFullTheOldestIdleConnectionGivesWayAndAnswersAreKept) {
  const std::size_t size = std::size_t{16} << 20;
  (void)write_patterned("big.mp4", size);
  const int idle = connect_to(server().base_url());
  const int later_idle = connect_to(server().base_url());
  std::vector<int> playing;
  for (int i = 0; i < 30; ++i) playing.push_back(begin_answer("big.mp4"));

  const RawResponse range = get(target_of(server().url_for(videos() / "clip.mp4")), "GET", "Range: bytes=3-4\r\n");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "34");
  EXPECT_TRUE(closed_by_server(idle));

  // Every place but the one of `later_idle` holds an answer; then that one gives way too.
  playing.push_back(begin_answer("big.mp4"));
  playing.push_back(begin_answer("big.mp4"));
  EXPECT_TRUE(closed_by_server(later_idle));
  const int refused = connect_to(server().base_url());
  EXPECT_TRUE(closed_by_server(refused));

  ASSERT_EQ(playing.size(), 32u);
  for (const int fd : playing) EXPECT_EQ(body_length(fd), size);
  for (const int fd : {idle, later_idle, refused}) ::close(fd);
  for (const int fd : playing) ::close(fd);
}

// A request for another host name, as a page that rebinds its own name to the loopback
// address would send, is refused, prefix or not.
TEST_F(MediaFileServerTest, ARequestForAnotherHostIsRefused) {
  const std::string port = host_of(server().base_url()).substr(std::string("127.0.0.1").size());
  const std::string target = target_of(server().url_for(videos() / "clip.mp4"));
  const std::string cases[] = {
      "Host: attacker.example" + port + "\r\n",
      "Host: localhost" + port + "\r\n",
      "Host: 127.0.0.1\r\n",
      "Host: 127.0.0.1:1\r\n",
      "",
      "Host: 127.0.0.1" + port + "\r\nHost: attacker.example\r\n",
  };
  for (const std::string& host : cases) {
    SCOPED_TRACE(host);
    const RawResponse response = round_trip(server().base_url(), "GET " + target + " HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(response.status, 421);
    EXPECT_EQ(response.body, "Misdirected Request");
  }
}

// A connection the server will not serve is closed, not left open until something else
// happens on the server.
TEST_F(MediaFileServerTest, ARefusedConnectionIsClosed) {
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"NothingSent", ""},
      {"HeadNeverEnds", "GET /x HTTP/1.1\r\n"},
      {"HeadTooLong", "GET /x HTTP/1.1\r\nX-Pad: " + std::string(20 * 1024, 'p')},
      {"WrongHost", "GET /x HTTP/1.1\r\nHost: attacker.example\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_to(server().base_url());
    if (!c.sent.empty()) {
      EXPECT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
    }
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
  }
}

}  // namespace
}  // namespace vexorant::shell
