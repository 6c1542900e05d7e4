// probe_updater_connectivity against the release endpoint fake, with and without a proxy:
// the report the page gets and the line the log gets.
#include "commands/updater/connectivity_probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/system/log_target.hpp"
#include "fakes/closed_port.hpp"
#include "json/api_response.hpp"
#include "json/io.hpp"
#include "support/case_names.hpp"
#include "updater_fixture.hpp"

namespace vexorant::model {
// Readable reports in failure messages.
void PrintTo(const UpdaterConnectivityProbe& probe, std::ostream* os) { *os << json::write_text(probe); }
}  // namespace vexorant::model

namespace vexorant::commands::updater {
namespace {

using fakes::Reply;

class ProbeTest : public testing::UpdaterFixture {
 protected:
  void SetUp() override {
    UpdaterFixture::SetUp();
    env.set("VEXORANT_UPDATE_ENDPOINT", releases.manifest_url());
  }

  model::UpdaterConnectivityProbe probe() {
    const auto reply = probe_updater_connectivity();
    EXPECT_TRUE(reply.success);
    EXPECT_FALSE(reply.error.has_value());
    return reply.data.value_or(model::UpdaterConnectivityProbe{});
  }

  static std::vector<std::string> system_lines() { return logs().lines(system::log_target); }
};

struct AnswerCase {
  std::string name;
  Reply reply;
  bool ok;
  std::uint16_t status;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_type;
  std::string logged_length_and_type;
  TEST_CASE_PRINTS_NAME(AnswerCase)
};

class ProbeAnswerTest : public ProbeTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ProbeAnswerTest, ReportsTheAnswerWhateverItsStatus) {
  const auto& c = GetParam();
  releases.answer_manifest(c.reply);
  const std::string url = releases.manifest_url();

  const auto report = probe();
  EXPECT_EQ(report, (model::UpdaterConnectivityProbe{.ok = c.ok,
                                                     .url = url,
                                                     .timeout_ms = 15000,
                                                     .proxy_set = false,
                                                     .proxy_source = "none",
                                                     .status = c.status,
                                                     .content_length = c.content_length,
                                                     .content_type = c.content_type,
                                                     .error = std::nullopt,
                                                     .error_chain = {}}));
  EXPECT_EQ(
      system_lines(),
      (std::vector<std::string>{fmt::format("INFO [App:Update] Connectivity probe completed, ok={}, status={}, url={}, "
                                            "timeout_ms=15000, proxy_source=none, proxy_set=false, {}",
                                            c.ok, c.status, url, c.logged_length_and_type)}));
  const auto seen = releases.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), "Vexorant-UpdaterProbe/0.8.10");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeAnswerTest,
    ::testing::Values(AnswerCase{"Manifest", Reply::json(200, R"({"version":"0.9.0"})"), true, 200, 19,
                                 "application/json",
                                 R"(content_length=Some(19), content_type=Some("application/json"))"},
                      AnswerCase{"NotFound", Reply::text(404, "missing", "text/plain; charset=utf-8"), false, 404, 7,
                                 "text/plain; charset=utf-8",
                                 R"(content_length=Some(7), content_type=Some("text/plain; charset=utf-8"))"},
                      AnswerCase{"NoContent", Reply::text(204, "", "application/json"), true, 204, std::nullopt,
                                 "application/json", R"(content_length=None, content_type=Some("application/json"))"},
                      AnswerCase{"ChunkedWithATypeOutsideVisibleAscii",
                                 Reply::chunks(200, {fakes::Piece{"{}"}}, "text/plain; name=caf\xc3\xa9"), true, 200,
                                 std::nullopt, std::nullopt, "content_length=None, content_type=None"}),
    test_support::CaseName{});

TEST_F(ProbeTest, WithoutAnAnswerTheClientsErrorAndItsCausesAreReported) {
  fakes::ClosedPort nothing;
  env.set("VEXORANT_UPDATE_ENDPOINT", nothing.url("/release/latest.json"));

  const auto report = probe();
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.url, nothing.url("/release/latest.json"));
  EXPECT_EQ(report.timeout_ms, 15000u);
  EXPECT_EQ(report.status, std::nullopt);
  EXPECT_EQ(report.content_length, std::nullopt);
  ASSERT_TRUE(report.error.has_value());
  EXPECT_TRUE(report.error->starts_with("error sending request for url (")) << *report.error;
  EXPECT_NE(report.error->find("connection refused"), std::string::npos) << *report.error;
  ASSERT_FALSE(report.error_chain.empty());
  EXPECT_EQ(report.error_chain.front(), *report.error);
  const auto lines = system_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(fmt::format(
      "ERROR [App:Update] Connectivity probe failed, url={}, timeout_ms=15000, proxy_source=none, proxy_set=false, "
      "error={}, chain=[\"",
      report.url, *report.error)))
      << lines[0];
}

struct ProbeProxyCase {
  std::string name;
  std::string variable;
  std::string value;  // "{closed}" stands for an address where nothing listens
  std::string line_start;
  TEST_CASE_PRINTS_NAME(ProbeProxyCase)
};

class ProbeProxyTest : public ProbeTest, public ::testing::WithParamInterface<ProbeProxyCase> {};

TEST_P(ProbeProxyTest, NoTextOfTheFailureIsShownOrLogged) {
  const auto& c = GetParam();
  fakes::ClosedPort nothing;
  std::string value = c.value;
  if (const auto at = value.find("{closed}"); at != std::string::npos) {
    value.replace(at, 8, "127.0.0.1:" + std::to_string(nothing.port()));
  }
  env.set(c.variable, value);
  std::string line_start = c.line_start;
  if (const auto at = line_start.find("{manifest}"); at != std::string::npos) {
    line_start.replace(at, 10, releases.manifest_url());
  }

  const auto report = probe();
  EXPECT_EQ(report, (model::UpdaterConnectivityProbe{.ok = false,
                                                     .url = releases.manifest_url(),
                                                     .timeout_ms = 15000,
                                                     .proxy_set = true,
                                                     .proxy_source = "env:" + c.variable,
                                                     .status = std::nullopt,
                                                     .content_length = std::nullopt,
                                                     .content_type = std::nullopt,
                                                     .error = "Connectivity probe failed while using configured proxy",
                                                     .error_chain = {}}));
  EXPECT_EQ(system_lines(),
            (std::vector<std::string>{line_start + "proxy_source=env:" + c.variable +
                                      ", proxy_set=true, error=Connectivity probe failed while using configured "
                                      "proxy, chain=[]"}));
  EXPECT_EQ(releases.requests().size(), 0u);
  for (const auto& record : logs().records()) EXPECT_EQ(record.message.find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProbeProxyTest,
                         ::testing::Values(
                             ProbeProxyCase{
                                 "Unreachable", "HTTPS_PROXY", "http://user:s3cret@{closed}",
                                 "ERROR [App:Update] Connectivity probe failed, url={manifest}, timeout_ms=15000, "},
                             ProbeProxyCase{"RejectedByTheClient", "HTTP_PROXY", "127.0.0.1:3128",
                                            "ERROR [App:Update] Connectivity probe aborted due to invalid proxy, "},
                             ProbeProxyCase{"UnsupportedScheme", "all_proxy", "ftp://user:s3cret@proxy.example:21",
                                            "ERROR [App:Update] Connectivity probe aborted due to invalid proxy, "}),
                         test_support::CaseName{});

TEST_F(ProbeTest, ARefusedEndpointOverrideIsReportedAsAClientFailure) {
  env.set("VEXORANT_UPDATE_ENDPOINT", "ftp://user:s3cret@releases.example/release/latest.json");
  const auto report = probe();
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.url, "ftp://releases.example/release/latest.json");
  ASSERT_TRUE(report.error.has_value());
  EXPECT_EQ(report.error->find("s3cret"), std::string::npos);
  const auto lines = system_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("ERROR [App:Update] Connectivity probe failed to build HTTP client, "
                           "proxy_source=none, proxy_set=false, error="))
      << lines[0];
}

// Credentials in an endpoint that is used all the same go with the request, but neither
// the report nor the log line shows them, whether an answer came or not.
TEST_F(ProbeTest, CredentialsInTheEndpointAreUsedButNeverShown) {
  releases.answer_manifest(Reply::json(200, "{}"));
  fakes::ClosedPort nothing;
  const std::string authority = "127.0.0.1:" + std::to_string(releases.server().port());
  const std::string closed_authority = nothing.url("").substr(std::string_view("http://").size());
  for (const std::string& where : {authority, closed_authority}) {
    logs().clear();
    env.set("VEXORANT_UPDATE_ENDPOINT", "http://user:PW-s3cret@" + where + "/release/latest.json?token=t0ken");
    const auto report = probe();
    EXPECT_EQ(report.url, "http://" + where + "/release/latest.json");
    const std::string shown = json::write_text(report);
    EXPECT_EQ(shown.find("PW-s3cret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("t0ken"), std::string::npos) << shown;
    const auto lines = system_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("PW-s3cret"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("t0ken"), std::string::npos) << lines[0];
  }
  const auto seen = releases.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].header("Authorization").has_value());
}

}  // namespace
}  // namespace vexorant::commands::updater
