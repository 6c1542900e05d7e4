// The loopback media server over real files and real sockets: what a request under the
// run's prefix gets, ranges included; that nothing outside the scope or the prefix is
// served; that a link swapped in after the scope check is never followed; and that the
// server's end is not held up by a player that stopped reading.
#include "shell/media_file_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "shell/path_encoding.hpp"
#include "support/case_names.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::shell {
namespace {

namespace fs = std::filesystem;

using test_support::RawResponse;

int connect_to(const std::string& base_url) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(test_support::loopback_port(base_url));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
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
    return round_trip(server().base_url(), method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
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
  const std::string request = "GET " + target_of(server().url_for(videos() / "big.mp4")) + " HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char first[16];
  ASSERT_GT(::recv(fd, first, sizeof first, MSG_WAITALL), 0);  // the answer has begun
  // A second connection that sends no request at all.
  const int silent = connect_to(server().base_url());
  server_.reset();  // returns although neither client will ever read or write again
  ::close(fd);
  ::close(silent);
}

}  // namespace
}  // namespace vexorant::shell
