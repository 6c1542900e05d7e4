// check_latest_update against the release endpoint fake: what the manifest offers, how
// the endpoint is asked, and the failures with their codes and log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/updater/update_commands.hpp"
#include "commands/updater/updater.hpp"
#include "fakes/closed_port.hpp"
#include "fakes/tls_front.hpp"
#include "support/case_names.hpp"
#include "support/temp_dir.hpp"
#include "updater_fixture.hpp"

namespace vexorant::commands::updater {
namespace {

using fakes::Reply;
using nlohmann::json;
using testing::reply_text;

struct CheckCase {
  std::string name;
  // Builds the manifest reply from the package address and a valid signature.
  std::function<Reply(const std::string& url, const std::string& signature)> manifest;
  std::string expected;
  std::vector<std::string> lines;
  TEST_CASE_PRINTS_NAME(CheckCase)
};

Reply manifest_reply(json manifest) { return Reply::json(200, manifest.dump()); }

json platforms(const std::string& key, const std::string& url, const std::string& signature) {
  return {{key, {{"url", url}, {"signature", signature}}}};
}

const std::string kCheckFailed = "WARN [App:Update] Failed to check for updates error_code=UPDATE_CHECK_FAILED";
const std::string kNotReady =
    "WARN [App:Update] Failed to check for updates error_code=UPDATE_PLATFORM_PACKAGE_NOT_READY";

class CheckTest : public testing::UpdaterFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, AnswersFromTheManifest) {
  const auto& c = GetParam();
  releases.answer_manifest(c.manifest(releases.package_url("app"), signer.sign("package")));
  EXPECT_EQ(reply_text(check_latest_update(app, {}, settings())), c.expected);
  EXPECT_EQ(update_lines(), c.lines);
  EXPECT_EQ(releases.package_requests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckTest,
    ::testing::Values(
        CheckCase{"NewerWithNotesAndDate",
                  [](const std::string& url, const std::string& sig) {
                    return manifest_reply({{"version", "0.9.0"},
                                           {"notes", "Faster exports"},
                                           {"pub_date", "2025-03-01T16:30:00.750+08:00"},
                                           {"platforms", platforms("linux-x86_64", url, sig)}});
                  },
                  R"({"version":"0.9.0","body":"Faster exports","date":"2025-03-01T08:30:00+00:00"})",
                  {}},
        CheckCase{"NewerWithoutNotesOrDate",
                  [](const std::string& url, const std::string& sig) {
                    return manifest_reply({{"version", "0.8.11"}, {"platforms", platforms("linux-x86_64", url, sig)}});
                  },
                  R"({"version":"0.8.11","body":null,"date":null})",
                  {}},
        CheckCase{"SinglePackageAtTheTop",
                  [](const std::string& url, const std::string& sig) {
                    return manifest_reply({{"version", "1.0.0"}, {"url", url}, {"signature", sig}});
                  },
                  R"({"version":"1.0.0","body":null,"date":null})",
                  {}},
        CheckCase{
            "RebuildOfTheRunningVersion",
            [](const std::string& url, const std::string& sig) {
              return manifest_reply({{"version", "0.8.10+2"}, {"platforms", platforms("linux-x86_64", url, sig)}});
            },
            R"({"version":"0.8.10+2","body":null,"date":null})",
            {}},
        CheckCase{"NoContent", [](const std::string&, const std::string&) { return Reply::text(204, ""); }, "null", {}},
        CheckCase{"TheRunningVersion",
                  [](const std::string& url, const std::string& sig) {
                    return manifest_reply({{"version", "0.8.10"}, {"platforms", platforms("linux-x86_64", url, sig)}});
                  },
                  "null",
                  {}},
        CheckCase{
            "AnOlderVersion",
            [](const std::string& url, const std::string& sig) {
              return manifest_reply({{"version", "0.8.10-rc.1"}, {"platforms", platforms("linux-x86_64", url, sig)}});
            },
            "null",
            {}},
        CheckCase{
            "TheRunningVersionWithoutAPackageForThisPlatform",
            [](const std::string& url, const std::string& sig) {
              return manifest_reply({{"version", "0.8.10"}, {"platforms", platforms("windows-x86_64", url, sig)}});
            },
            "error UPDATE_PLATFORM_PACKAGE_NOT_READY",
            {kNotReady}},
        CheckCase{"APlatformEntryWithoutSignature",
                  [](const std::string& url, const std::string&) {
                    return manifest_reply({{"version", "0.9.0"}, {"platforms", {{"linux-x86_64", {{"url", url}}}}}});
                  },
                  "error UPDATE_PLATFORM_PACKAGE_NOT_READY",
                  {kNotReady}},
        CheckCase{"NotJson",
                  [](const std::string&, const std::string&) { return Reply::text(200, "<html>maintenance</html>"); },
                  "error UPDATE_CHECK_FAILED",
                  {kCheckFailed}},
        CheckCase{"ServerError",
                  [](const std::string&, const std::string&) { return Reply::json(500, R"({"error":"down"})"); },
                  "error UPDATE_CHECK_FAILED",
                  {kCheckFailed}},
        CheckCase{"ManifestOverItsBound",
                  [](const std::string& url, const std::string& sig) {
                    return manifest_reply({{"version", "0.9.0"},
                                           {"notes", std::string(kMaxManifestBytes, 'n')},
                                           {"platforms", platforms("linux-x86_64", url, sig)}});
                  },
                  "error UPDATE_CHECK_FAILED",
                  {kCheckFailed}},
        CheckCase{"RedirectedToPlainHttpOffThisMachine",
                  [](const std::string&, const std::string&) {
                    return Reply::text(302, "").header("Location", "http://192.0.2.7/release/latest.json");
                  },
                  "error UPDATE_CHECK_FAILED",
                  {kCheckFailed}},
        CheckCase{"VersionThatIsNoSemanticVersion",
                  [](const std::string& url, const std::string& sig) {
                    return manifest_reply({{"version", "latest"}, {"platforms", platforms("linux-x86_64", url, sig)}});
                  },
                  "error UPDATE_CHECK_FAILED",
                  {kCheckFailed}}),
    test_support::CaseName{});

class CheckRequestTest : public testing::UpdaterFixture {};

TEST_F(CheckRequestTest, AsksTheManifestWithItsHeadersAndLeavesThePendingUpdateAlone) {
  publish("0.9.0", "package");
  ASSERT_TRUE(download_latest_update(app, state, {}, channel, settings()).has_value());
  publish("0.9.5", "newer package");

  EXPECT_EQ(reply_text(check_latest_update(app, {}, settings())), R"({"version":"0.9.5","body":null,"date":null})");
  EXPECT_TRUE(state.holds_version("0.9.0"));
  const auto seen = releases.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].path, "/release/latest.json");
  EXPECT_EQ(seen[2].header("Accept"), "application/json");
  EXPECT_EQ(seen[2].header("User-Agent"), "vexorant-updater/0.8.10");
}

TEST_F(CheckRequestTest, EndpointsAreAskedInOrderUntilOneGivesAManifest) {
  fakes::UpdateFake second;
  fakes::ClosedPort nothing;
  releases.answer_manifest(Reply::json(404, "{}"));
  second.serve_manifest({{"version", "0.9.0"}, {"url", second.package_url("app")}, {"signature", "s"}});
  UpdaterSettings several = settings();
  several.endpoints = {nothing.url("/release/latest.json"), releases.manifest_url(), second.manifest_url()};

  EXPECT_EQ(reply_text(check_latest_update(app, {}, several)), R"({"version":"0.9.0","body":null,"date":null})");
  EXPECT_EQ(releases.manifest_requests(), 1u);

  // An answer that is not JSON at all ends the check there.
  releases.answer_manifest(Reply::text(200, "not json"));
  EXPECT_EQ(reply_text(check_latest_update(app, {}, several)), "error UPDATE_CHECK_FAILED");
  EXPECT_EQ(second.manifest_requests(), 1u);
}

// Plain http is admitted only for loopback hosts, and only where the first address was
// plain http itself: an https endpoint, or package address, that redirects to plain http
// is refused even when the target is on this machine, before the target is asked.
TEST_F(CheckRequestTest, OverHttpsNoRedirectLeadsToPlainHttpEvenOnThisMachine) {
  test_support::TempDir dir;
  fakes::UpdateFake secure;
  ASSERT_TRUE(secure.started()) << secure.start_error();
  const fakes::TlsFront front(secure.server().port(), dir.path());
  ASSERT_TRUE(front.started()) << front.start_error();
  env.set("SSL_CERT_FILE", front.certificate_file().string());
  const std::string manifest_address = front.url(std::string(fakes::UpdateFake::kManifestPath));
  UpdaterSettings over_tls = settings();
  over_tls.endpoints = {manifest_address};

  // Over TLS the endpoint is read as any other, a redirect to https followed.
  secure.server().route("GET", "/moved.json",
                        Reply::json(200, manifest("0.9.0", "https://192.0.2.7/app", signer.sign("p")).dump()));
  secure.answer_manifest(Reply::text(302, "").header("Location", front.url("/moved.json")));
  EXPECT_EQ(reply_text(check_latest_update(app, {}, over_tls)), R"({"version":"0.9.0","body":null,"date":null})");

  // To the plain endpoint on this machine, which offers a newer release: refused.
  publish("0.9.5", "package");
  secure.answer_manifest(Reply::text(302, "").header("Location", releases.manifest_url()));
  auto updater = UpdaterBuilder(over_tls).build();
  ASSERT_TRUE(updater.has_value()) << updater.error();
  const auto found = updater->check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(),
            "Could not fetch a valid release manifest from the update endpoints: error sending request for url (" +
                manifest_address + "): redirect to (" + releases.manifest_url() + ") refused: it changes the scheme");
  EXPECT_EQ(reply_text(check_latest_update(app, {}, over_tls)), "error UPDATE_CHECK_FAILED");

  // A package address over TLS that redirects to the plain package on this machine.
  secure.serve_manifest(manifest("0.9.5", front.url("/packages/app"), signer.sign("package")));
  secure.server().route("GET", "/packages/app",
                        Reply::text(302, "").header("Location", releases.package_url("app-0.9.5")));
  EXPECT_EQ(reply_text(download_latest_update(app, state, {}, channel, over_tls)), "error UPDATE_DOWNLOAD_FAILED");
  EXPECT_FALSE(state.holds_version("0.9.5"));

  EXPECT_EQ(releases.requests().size(), 0u) << "a refused target was asked";
}

TEST_F(CheckRequestTest, NoReachableEndpointOrNoAnswerInTimeFailsTheCheck) {
  fakes::ClosedPort nothing;
  UpdaterSettings unreachable = settings();
  unreachable.endpoints = {nothing.url("/release/latest.json")};
  EXPECT_EQ(reply_text(check_latest_update(app, {}, unreachable)), "error UPDATE_CHECK_FAILED");

  // A manifest that never comes: the time-out of the options ends the request.
  releases.answer_manifest(Reply::silence());
  EXPECT_EQ(reply_text(check_latest_update(app, {.timeout_ms = 100}, settings())), "error UPDATE_CHECK_FAILED");
  EXPECT_EQ(update_lines(), (std::vector<std::string>{kCheckFailed, kCheckFailed}));
}

// A manifest that never ends is read only up to its bound: the check fails there, with
// the reason, instead of at the time limit with everything held in memory.
TEST_F(CheckRequestTest, AnEndlessManifestEndsAtItsBound) {
  std::vector<fakes::Piece> pieces(kMaxManifestBytes / 65536 + 2, fakes::Piece{std::string(65536, ' ')});
  Reply endless = Reply::chunks(200, std::move(pieces), "application/json");
  endless.ending = fakes::Ending::Stall;
  releases.answer_manifest(endless);
  auto updater = UpdaterBuilder(settings()).build();
  ASSERT_TRUE(updater.has_value()) << updater.error();
  const auto found = updater->check();
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().find("the body is larger than 4 MiB"), std::string::npos) << found.error();
}

TEST_F(CheckRequestTest, TheEnvironmentsProxyCarriesTheCheckAndTheDownload) {
  fakes::UpdateFake proxy;  // answers absolute-form requests itself, as a caching proxy does
  const std::string package = "package through the proxy";
  proxy.serve_manifest(manifest("0.9.0", releases.package_url("app"), signer.sign(package)));
  proxy.serve_package("app", package);
  env.set("HTTPS_PROXY", "  http://user:s3cret@" + proxy.server().authority() + "  ");

  EXPECT_EQ(reply_text(download_latest_update(app, state, {}, channel, settings())),
            R"({"version":"0.9.0","body":null,"date":null})");
  EXPECT_TRUE(state.holds_version("0.9.0"));
  EXPECT_EQ(releases.requests().size(), 0u);
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, releases.manifest_url());
  EXPECT_EQ(seen[1].target, releases.package_url("app"));
  for (const auto& request : seen) EXPECT_EQ(request.header("Proxy-Authorization"), "Basic dXNlcjpzM2NyZXQ=");
  for (const auto& record : logs().records()) EXPECT_EQ(record.message.find("s3cret"), std::string::npos);
}

struct PrepareCase {
  std::string name;
  std::optional<std::string> http_proxy;
  std::function<void(UpdaterSettings&)> change;
  std::string expected;
  std::vector<std::string> lines;
  TEST_CASE_PRINTS_NAME(PrepareCase, http_proxy)
};

class PrepareTest : public testing::UpdaterFixture, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(PrepareTest, BothCommandsFailBeforeAskingAnything) {
  const auto& c = GetParam();
  if (c.http_proxy) env.set("HTTP_PROXY", *c.http_proxy);
  UpdaterSettings changed = settings();
  c.change(changed);
  publish("0.9.0", "package");
  state.store(PendingUpdate{{}, "0.8.11", "older package"});

  EXPECT_EQ(reply_text(check_latest_update(app, {}, changed)), c.expected);
  EXPECT_EQ(reply_text(download_latest_update(app, state, {}, channel, changed)), c.expected);
  std::vector<std::string> twice = c.lines;
  twice.insert(twice.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(update_lines(), twice);
  EXPECT_EQ(releases.requests().size(), 0u);
  EXPECT_TRUE(channel_messages().empty());
  EXPECT_TRUE(state.holds_version("0.8.11"));
}

const std::string kInvalidProxy = "WARN [App:Update] Invalid updater proxy URL";
const std::string kPrepareFailed = "WARN [App:Update] Failed to prepare updater";

INSTANTIATE_TEST_SUITE_P(
    Failures, PrepareTest,
    ::testing::Values(
        PrepareCase{"ProxyWithoutScheme",
                    "127.0.0.1:3128",
                    [](UpdaterSettings&) {},
                    "error UPDATE_PROXY_INVALID",
                    {kInvalidProxy}},
        PrepareCase{
            "ProxyThatIsNoUrl", "http://[::1", [](UpdaterSettings&) {}, "error UPDATE_PROXY_INVALID", {kInvalidProxy}},
        PrepareCase{"NoEndpoint",
                    std::nullopt,
                    [](UpdaterSettings& s) { s.endpoints.clear(); },
                    "error UPDATE_PREPARE_FAILED",
                    {kPrepareFailed}},
        PrepareCase{"PlainHttpEndpointOffThisMachine",
                    std::nullopt,
                    [](UpdaterSettings& s) { s.endpoints = {"http://releases.example/release/latest.json"}; },
                    "error UPDATE_PREPARE_FAILED",
                    {kPrepareFailed}},
        PrepareCase{"KeyThatDoesNotRead",
                    std::nullopt,
                    [](UpdaterSettings& s) { s.pubkey = "bm90IGEga2V5"; },
                    "error UPDATE_PREPARE_FAILED",
                    {kPrepareFailed}}),
    test_support::CaseName{});

TEST_F(CheckRequestTest, AProxyOfASchemeTheClientCannotUseFailsTheCheck) {
  publish("0.9.0", "package");
  env.set("ALL_PROXY", "localhost:3128");  // an absolute URL of the scheme "localhost"
  EXPECT_EQ(reply_text(check_latest_update(app, {}, settings())), "error UPDATE_CHECK_FAILED");
  EXPECT_EQ(releases.requests().size(), 0u);
}

TEST(ClassifyUpdateErrorTest, RecognisesAMissingPlatformInAnyLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object",
       "UPDATE_PLATFORM_PACKAGE_NOT_READY"},
      {"NONE OF THE FALLBACK PLATFORMS were found", "UPDATE_PLATFORM_PACKAGE_NOT_READY"},
      {"the platform `linux-x86_64` was not found in the response `platforms` object",
       "UPDATE_PLATFORM_PACKAGE_NOT_READY"},
      {"The PLATFORM `x` was not found in the Response `Platforms` Object", "UPDATE_PLATFORM_PACKAGE_NOT_READY"},
      {"the response `platforms` object is empty", "UPDATE_PLATFORM_PACKAGE_NOT_READY"},
      {"no package for this platform in the response", "UPDATE_CHECK_FAILED"},
      {"error sending request for url (https://dl.example/release/latest.json): connection refused",
       "UPDATE_CHECK_FAILED"},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(classify_update_error(error), code) << error;
}

}  // namespace
}  // namespace vexorant::commands::updater
