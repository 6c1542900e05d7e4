// Transport failures as error values: kinds, and texts that carry the words the error
// classifiers look for while hiding user-info and query strings.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/closed_port.hpp"
#include "fakes/loopback_server.hpp"
#include "http/client.hpp"
#include "http/curl_error.hpp"

namespace vexorant::http {
namespace {

using fakes::Ending;
using fakes::Piece;
using fakes::Reply;
using namespace std::chrono_literals;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

TEST(ClientErrorsTest, RefusedConnectionNamesTheUrlWithoutSecrets) {
  fakes::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const std::string authority = "127.0.0.1:" + std::to_string(closed.port());
  Client client = *Client::create();

  const auto response = client.send({.url = "http://user:pa55@" + authority + "/v1beta/models?key=AIzaSECRET#frag",
                                     .headers = {{"x-goog-api-key", "AIzaHEADER"}}});
  ASSERT_FALSE(response.has_value());
  const Error& error = response.error();
  EXPECT_EQ(error.kind, ErrorKind::ConnectionRefused);
  EXPECT_EQ(error.text, "error sending request for url (http://" + authority + "/v1beta/models): connection refused");
  for (const std::string& text : error.chain()) {
    for (std::string_view secret : {"pa55", "SECRET", "HEADER", "frag"}) EXPECT_FALSE(contains(text, secret)) << text;
  }
  EXPECT_GE(error.chain().size(), 2u);  // libcurl's own description as the cause
}

class ServerErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()) << server.start_error(); }

  std::expected<Response, Error> get(const ClientOptions& options, std::string_view path) {
    auto client = Client::create(options);
    if (!client) return std::unexpected(client.error());
    return client->send({.url = server.url(path)});
  }

  fakes::LoopbackServer server;
};

TEST_F(ServerErrorsTest, TimeOutsAreTimedOutErrors) {
  Reply trickle = Reply::event_stream({Piece{"data: 1\n\n"}});
  trickle.ending = Ending::Stall;
  server.route("GET", "/silent", Reply::silence());
  server.route("GET", "/trickle", trickle);

  struct Case {
    std::string_view name;
    ClientOptions options;
    std::string_view path;
  };
  const Case cases[] = {
      {"total time-out, server silent", {.total_timeout = 200ms}, "/silent"},
      {"idle time-out, server silent", {.idle_timeout = 200ms}, "/silent"},
      {"idle time-out, server stalls mid-body", {.idle_timeout = 200ms}, "/trickle"},
      {"total time-out, server stalls mid-body", {.total_timeout = 300ms}, "/trickle"},
  };
  for (const Case& c : cases) {
    const auto response = get(c.options, c.path);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().kind, ErrorKind::Timeout) << c.name;
    EXPECT_EQ(response.error().text, "error sending request for url (" + server.url(c.path) + "): operation timed out")
        << c.name;
  }
}

TEST_F(ServerErrorsTest, IdleTimeOutSparesABodyThatKeepsMoving) {
  // Longer in total than the idle limit (the server alone waits 2.5 s), never quiet for
  // anything near that long: a limit read as a total time cuts this body.
  std::vector<Piece> pieces;
  std::string body;
  for (int i = 0; i < 25; ++i) {
    pieces.push_back(Piece{"data: " + std::to_string(i) + "\n\n", 100ms});
    body += pieces.back().bytes;
  }
  server.route("GET", "/steady", Reply::event_stream(pieces));
  const auto response = get({.idle_timeout = 2000ms}, "/steady");
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->body, body);
}

TEST_F(ServerErrorsTest, ConnectionLossAndTlsFailures) {
  server.route("GET", "/gone", Reply::hang_up());

  const auto hung_up = get({}, "/gone");
  ASSERT_FALSE(hung_up.has_value());
  EXPECT_EQ(hung_up.error().kind, ErrorKind::ConnectionClosed);
  EXPECT_EQ(hung_up.error().text,
            "error sending request for url (" + server.url("/gone") + "): connection closed before message completed");

  // The fake speaks plain HTTP, so a TLS client gets no valid server hello.
  Client client = *Client::create();
  const std::string url = "https://" + server.authority() + "/v1/models";
  const auto tls = client.send({.url = url});
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().kind, ErrorKind::Tls);
  EXPECT_TRUE(tls.error().text.starts_with("error sending request for url (" + url + "): tls handshake failed: "))
      << tls.error().text;
}

TEST(CurlErrorMappingTest, ResultCodesBecomeClassifierWords) {
  struct Case {
    detail::CurlFailure failure;
    ErrorKind kind;
    std::string_view what;
  };
  const Case cases[] = {
      {{CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: api.groq.com"},
       ErrorKind::Dns,
       "dns error: failed to resolve host name"},
      {{CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: p"},
       ErrorKind::Dns,
       "dns error: failed to resolve proxy host name"},
      {{CURLE_COULDNT_CONNECT, "Failed to connect", ECONNREFUSED}, ErrorKind::ConnectionRefused, "connection refused"},
      {{CURLE_COULDNT_CONNECT, "Network is unreachable", ENETUNREACH},
       ErrorKind::ConnectFailed,
       "connection failed: Network is unreachable"},
      {{CURLE_OPERATION_TIMEDOUT, "Connection timed out after 10001 milliseconds"},
       ErrorKind::Timeout,
       "operation timed out"},
      {{CURLE_GOT_NOTHING, "Empty reply from server"},
       ErrorKind::ConnectionClosed,
       "connection closed before message completed"},
      {{CURLE_HTTP2_STREAM, "stream 1 was reset"},
       ErrorKind::ConnectionClosed,
       "connection closed before message completed"},
      {{CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate"},
       ErrorKind::Tls,
       "tls handshake failed: SSL certificate problem: unable to get local issuer certificate"},
      {{CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407", 0, 407},
       ErrorKind::Proxy,
       "proxy error: the proxy refused the tunnel with status 407"},
      {{CURLE_TOO_MANY_REDIRECTS, ""}, ErrorKind::TooManyRedirects, "too many redirects"},
  };
  for (const Case& c : cases) {
    const Error error = detail::transport_error(c.failure, "https://api.groq.com/openai/v1/models");
    EXPECT_EQ(error.kind, c.kind) << c.what;
    EXPECT_EQ(error.text,
              "error sending request for url (https://api.groq.com/openai/v1/models): " + std::string(c.what));
  }
}

}  // namespace
}  // namespace vexorant::http
