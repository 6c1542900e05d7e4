// Proxy discovery from the environment, and the network configuration the page sees.
#include "commands/updater/env_proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fakes/scoped_env.hpp"
#include "json/api_response.hpp"
#include "support/case_names.hpp"
#include "updater_fixture.hpp"

namespace vexorant::commands::updater {
namespace {

struct ProxyCase {
  std::string name;
  std::map<std::string, std::string> variables;
  EnvProxy expected;
  TEST_CASE_PRINTS_NAME(ProxyCase)
};

class ProxyFromEnvTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyFromEnvTest, FindsTheFirstUsableVariable) {
  const auto& c = GetParam();
  fakes::ScopedEnv env;
  for (const char* name : testing::kProxyVariables) env.unset(name);
  for (const auto& [name, value] : c.variables) env.set(name, value);

  EXPECT_EQ(proxy_from_env(), c.expected);
  const std::string config = json::write_api_response(get_updater_network_config());
  const std::string expected_config = std::string(R"({"success":true,"data":{"proxySet":)") +
                                      (c.expected.url ? "true" : "false") + R"(,"source":")" + c.expected.source +
                                      R"("},"error":null})";
  EXPECT_EQ(config, expected_config);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyFromEnvTest,
    ::testing::Values(ProxyCase{"None", {}, {std::nullopt, "none"}},
                      ProxyCase{"BlankOnesArePassedOver",
                                {{"HTTPS_PROXY", "   "}, {"ALL_PROXY", " http://proxy.example:3128 "}},
                                {"http://proxy.example:3128", "env:ALL_PROXY"}},
                      ProxyCase{"LowerCaseHttpsComesBeforeAllProxy",
                                {{"https_proxy", "http://a.example:1"}, {"ALL_PROXY", "http://b.example:2"}},
                                {"http://a.example:1", "env:https_proxy"}},
                      ProxyCase{"HttpsComesBeforeHttp",
                                {{"http_proxy", "http://c.example:3"}, {"HTTPS_PROXY", "http://d.example:4"}},
                                {"http://d.example:4", "env:HTTPS_PROXY"}},
                      ProxyCase{"InvalidUtf8IsPassedOver",
                                {{"HTTPS_PROXY", "http://\xff\xfe.example"}, {"http_proxy", "http://e.example:5"}},
                                {"http://e.example:5", "env:http_proxy"}},
                      ProxyCase{"UnicodeWhiteSpaceIsTrimmed",
                                {{"all_proxy", "\u3000http://f.example:6\u00a0\n"}},
                                {"http://f.example:6", "env:all_proxy"}},
                      ProxyCase{"AnAddressWithoutSchemeStillCounts",
                                {{"HTTP_PROXY", "127.0.0.1:3128"}},
                                {"127.0.0.1:3128", "env:HTTP_PROXY"}},
                      // The address (and its password) is never part of the reply.
                      ProxyCase{"CredentialsStayOutOfTheReply",
                                {{"ALL_PROXY", "http://user:s3cret@g.example:7"}},
                                {"http://user:s3cret@g.example:7", "env:ALL_PROXY"}}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::updater
