// A proxy is used exactly when the client is given one: proxy variables in the
// environment never switch one on, and no_proxy never switches a given one off.
#include <gtest/gtest.h>

#include "fakes/loopback_server.hpp"
#include "fakes/scoped_env.hpp"
#include "http/client.hpp"

namespace vexorant::http {
namespace {

using fakes::Reply;

class ClientProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin.started()) << origin.start_error();
    ASSERT_TRUE(proxy.started()) << proxy.start_error();
    origin.route("GET", "/release/latest.json", Reply::json(200, "from origin"));
    proxy.route("GET", "/release/latest.json", Reply::json(200, "from proxy"));
  }

  fakes::LoopbackServer origin;
  fakes::LoopbackServer proxy;  // answers absolute-form requests itself, as a caching proxy would
  fakes::ScopedEnv env;
};

TEST_F(ClientProxyTest, GivenProxyCarriesTheRequestWithItsCredentials) {
  for (const char* name : {"no_proxy", "NO_PROXY"}) env.set(name, "*");
  auto client = Client::create({.proxy = "http://user:s3cret@" + proxy.authority()});
  ASSERT_TRUE(client.has_value()) << client.error().text;

  const auto response = client->send({.url = origin.url("/release/latest.json")});
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->body, "from proxy");
  EXPECT_EQ(origin.request_count(), 0u);
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, origin.url("/release/latest.json"));
  EXPECT_EQ(seen[0].header("Proxy-Authorization"), "Basic dXNlcjpzM2NyZXQ=");
}

TEST_F(ClientProxyTest, EnvironmentProxiesAreIgnoredWhenNoneIsGiven) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"}) {
    env.set(name, proxy.url());
  }
  env.unset("no_proxy");
  env.unset("NO_PROXY");
  Client client = *Client::create();

  const auto plain = client.send({.url = origin.url("/release/latest.json")});
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  EXPECT_EQ(plain->body, "from origin");

  // Through a proxy this would be a CONNECT to the proxy; directly it reaches the
  // plain-HTTP origin and the handshake fails there.
  const auto tls = client.send({.url = "https://" + origin.authority() + "/release/latest.json"});
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().kind, ErrorKind::Tls) << tls.error().text;

  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(origin.request_count(), 1u);
}

TEST_F(ClientProxyTest, RefusedTunnelIsAProxyError) {
  proxy.route("CONNECT", origin.authority(), Reply::text(407, "").header("Proxy-Authenticate", "Basic realm=\"p\""));
  auto client = Client::create({.proxy = proxy.url()});
  ASSERT_TRUE(client.has_value()) << client.error().text;

  const auto response = client->send({.url = "https://" + origin.authority() + "/release/latest.json"});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::Proxy) << response.error().text;
  EXPECT_TRUE(response.error().text.starts_with("error sending request for url (https://" + origin.authority()))
      << response.error().text;
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, origin.authority());
}

TEST(ClientOptionsTest, ProxyAddressesAreCheckedWithoutBeingRepeated) {
  struct Case {
    std::string proxy;
    bool accepted;
  };
  const Case cases[] = {
      {"http://user:s3cret@127.0.0.1:3128", true}, {"https://proxy.example.com:8443", true},
      {"socks5h://127.0.0.1:1080", true},          {"127.0.0.1:3128", false},  // no scheme
      {"ftp://user:s3cret@127.0.0.1:21", false},   {"http://", false},
      {"http://user:s3cret@bad host:1", false},    {"", false},
  };
  for (const Case& c : cases) {
    const auto client = Client::create({.proxy = c.proxy});
    EXPECT_EQ(client.has_value(), c.accepted) << c.proxy;
    if (!client) {
      EXPECT_EQ(client.error().kind, ErrorKind::InvalidProxy) << c.proxy;
      EXPECT_EQ(client.error().text.find("s3cret"), std::string::npos) << client.error().text;
    }
  }
}

TEST(ClientOptionsTest, OtherSettingsAreChecked) {
  using namespace std::chrono_literals;
  EXPECT_EQ(Client::create({.user_agent = "Vexorant\r\nX: 1"}).error().kind, ErrorKind::InvalidRequest);
  EXPECT_EQ(Client::create({.total_timeout = -1ms}).error().kind, ErrorKind::InvalidRequest);
  EXPECT_EQ(Client::create({.max_redirects = -1}).error().kind, ErrorKind::InvalidRequest);
  EXPECT_TRUE(Client::create({.user_agent = "Vexorant-UpdaterProbe/0.1.0", .total_timeout = 15000ms}).has_value());
}

}  // namespace
}  // namespace vexorant::http
