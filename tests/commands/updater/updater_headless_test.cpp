// The update commands as the page calls them, through `vexorant --headless` with the
// release endpoint pointed at the fake. The fake's package is signed by a key of this
// test, not by the key the program trusts, so the program must refuse it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/scoped_env.hpp"
#include "fakes/update_fake.hpp"
#include "support/case_names.hpp"
#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"
#include "update_signer.hpp"
#include "updater_fixture.hpp"

namespace vexorant::commands::updater {
namespace {

using nlohmann::json;

// An answer without its id, as compact text with members in name order.
std::string answer_text(json line) {
  // The parameter is a copy, so erasing the id leaves the caller's value alone. Without the id an
  // answer can be compared as exact text with what ok() and rejected() build.
  line.erase("id");
  return line.dump();
}

// Comparing dumps is stricter than comparing json values: 200 and 200.0 are equal as values but
// differ as text.
std::string ok(const json& value) { return json{{"ok", true}, {"value", value}}.dump(); }
std::string rejected(std::string_view error) { return json{{"ok", false}, {"error", error}}.dump(); }

// Sets up the fake only; each test starts the program itself, so it can first change the package
// answer or add to the environment.
class UpdaterHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(releases.started()) << releases.start_error();
    // Must happen before a session starts: a proxy set on the machine that runs the tests would
    // otherwise change the expected source "none".
    for (const char* name : testing::kProxyVariables) env.unset(name);
    releases.serve_package("app", package);
    const json manifest = {
        {"version", "0.9.0"},
        {"notes", "Faster exports"},
        {"pub_date", "2025-03-01T16:30:00+08:00"},
        {"platforms",
         {{testing::kPlatformKey, {{"url", releases.package_url("app")}, {"signature", stranger.sign(package)}}}}}};
    releases.serve_manifest(manifest);
    // The connectivity probe is expected to report this number as content_length, so it is taken
    // from the same compact text that the manifest dumps to.
    manifest_size = manifest.dump().size();
  }

  // Returned by value, so that a test can append more NAME=value entries, such as HTTP_PROXY or
  // TMPDIR, before it starts the program.
  std::vector<std::string> endpoint() const { return {"VEXORANT_UPDATE_ENDPOINT=" + releases.manifest_url()}; }

  test_support::TempDir home;
  fakes::UpdateFake releases;
  testing::UpdateSigner stranger;
  fakes::ScopedEnv env;
  // These 17 bytes (10 for the first line, 7 for the second, newlines included) are what the
  // Started and Progress messages must count.
  const std::string package = "#!/bin/sh\nexit 0\n";
  std::size_t manifest_size = 0;
};

// One session runs the calls in sequence, and later answers depend on earlier ones. The channel
// messages are examined only after the program has ended.
TEST_F(UpdaterHeadlessTest, UpdateCommandsThroughTheHost) {
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path(), endpoint());
  ASSERT_TRUE(app.started());

  EXPECT_EQ(answer_text(app.call("get_updater_network_config")),
            ok({{"success", true}, {"data", {{"proxySet", false}, {"source", "none"}}}, {"error", nullptr}}));
  // The manifest's notes and pub_date come back as body and date, and the date is moved to UTC:
  // 16:30 at +08:00 is 08:30 at +00:00.
  EXPECT_EQ(answer_text(app.call("check_latest_update", {{"options", {{"timeoutMs", 15000}}}})),
            ok({{"version", "0.9.0"}, {"body", "Faster exports"}, {"date", "2025-03-01T08:30:00+00:00"}}));

  // The package arrives in full and is refused: it is not signed by the trusted key.
  EXPECT_EQ(answer_text(app.call("download_latest_update", {{"options", json::object()}, {"onEvent", 3}})),
            rejected("UPDATE_DOWNLOAD_FAILED"));
  // Relies on the refused download just before: it must leave no pending update behind. Leaving
  // out expectedVersion is not an argument error.
  EXPECT_EQ(answer_text(app.call("install_downloaded_update")), rejected("UPDATE_NOT_READY"));
  // Arguments are checked before the state. Nothing is ready to install here either, yet the
  // answer names the bad type and not UPDATE_NOT_READY.
  EXPECT_EQ(answer_text(app.call("install_downloaded_update", {{"expectedVersion", 5}})),
            rejected("invalid args `expectedVersion` for command `install_downloaded_update`: invalid type: integer "
                     "`5`, expected a string"));
  // This call fails before any download begins, so it adds nothing to the three channel messages
  // counted at the end.
  EXPECT_EQ(answer_text(app.call("download_latest_update", {{"options", json::object()}, {"onEvent", "c"}})),
            rejected("invalid args `onEvent` for command `download_latest_update`: invalid type: string \"c\", "
                     "expected u32"));
  // The bad value sits inside the options object, but the error names the argument `options` and
  // not the member timeoutMs.
  EXPECT_EQ(answer_text(app.call("check_latest_update", {{"options", {{"timeoutMs", -1}}}})),
            rejected("invalid args `options` for command `check_latest_update`: invalid value: integer `-1`, "
                     "expected u64"));
  // Clearing succeeds with null even though no download was kept.
  EXPECT_EQ(answer_text(app.call("clear_downloaded_update")), ok(nullptr));

  // The call passes no options, so the 15000 ms shown is the probe's default. An HTTP answer of
  // 200 leaves both the inner and the outer error null and the chain empty.
  EXPECT_EQ(answer_text(app.call("probe_updater_connectivity")), ok({{"success", true},
                                                                     {"data",
                                                                      {{"ok", true},
                                                                       {"url", releases.manifest_url()},
                                                                       {"timeout_ms", 15000},
                                                                       {"proxy_set", false},
                                                                       {"proxy_source", "none"},
                                                                       {"status", 200},
                                                                       {"content_length", manifest_size},
                                                                       {"content_type", "application/json"},
                                                                       {"error", nullptr},
                                                                       {"error_chain", json::array()}}},
                                                                     {"error", nullptr}}));
  // Ending the session first means that no further event can arrive while the list is read below.
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  std::vector<json> messages;
  for (const auto& event : app.events()) {
    if (event.at("event") == "shell:channel") {
      // 3 is the onEvent number of the download call, which ties each message to that call.
      EXPECT_EQ(event.at("payload").at("id"), 3);
      messages.push_back(event.at("payload").at("message"));
    }
  }
  // An assertion, because the lines below index the first three elements.
  ASSERT_EQ(messages.size(), 3u) << json(messages).dump();
  EXPECT_EQ(messages[0], json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(messages[1], json({{"event", "Progress"}, {"data", {{"chunkLength", package.size()}}}}));
  // Finished reports that the bytes have arrived, not that they were accepted: it is sent although
  // the command itself is rejected over the signature.
  EXPECT_EQ(messages[2], json({{"event", "Finished"}}));
  EXPECT_NE(app.stderr_text().find("[App:Update] Failed to download update"), std::string::npos) << app.stderr_text();
}

// The two views of the proxy differ: the configuration call reports the variable as set and names
// it, while check and download both reject its address.
TEST_F(UpdaterHeadlessTest, AProxyAddressWithoutSchemeIsShownButRefusedForUpdates) {
  std::vector<std::string> environment = endpoint();
  environment.push_back("HTTP_PROXY=127.0.0.1:3128");
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path(), environment);
  ASSERT_TRUE(app.started());

  EXPECT_EQ(answer_text(app.call("get_updater_network_config")),
            ok({{"success", true}, {"data", {{"proxySet", true}, {"source", "env:HTTP_PROXY"}}}, {"error", nullptr}}));
  EXPECT_EQ(answer_text(app.call("check_latest_update", {{"options", json::object()}})),
            rejected("UPDATE_PROXY_INVALID"));
  EXPECT_EQ(answer_text(app.call("download_latest_update", {{"options", json::object()}, {"onEvent", 1}})),
            rejected("UPDATE_PROXY_INVALID"));
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  // Not even the manifest was requested, so an invalid proxy stops the command before any contact
  // and does not lead to a direct connection.
  EXPECT_EQ(releases.requests().size(), 0u);
}

// A download that the server holds (stalled, dripping a byte now and then, or streaming
// without end at a rate no limit objects to) ends with the program: a stop signal or the
// end of its input ends the program at once, not when a limit of the download would, and
// it leaves nothing in the temporary folder.
struct StoppedDownloadCase {
  std::string name;
  fakes::Reply package;
  int signal = 0;  // 0: the input ends
  TEST_CASE_PRINTS_NAME(StoppedDownloadCase)
};

fakes::Reply stalled_package() {
  fakes::Reply reply = fakes::Reply::text(200, "the first bytes", "application/octet-stream");
  // Promises 1048576 bytes while the body holds 15, so the client has to keep waiting for the rest
  // once the reply stalls.
  reply.header("Content-Length", std::to_string(std::uint64_t{1} << 20));
  reply.ending = fakes::Ending::Stall;
  return reply;
}

// Given an endless piece, the body has no last byte, so the download cannot complete by itself.
fakes::Reply package_of(fakes::Piece piece) { return fakes::UpdateFake::chunked_package({std::move(piece)}); }

class StoppedDownloadTest : public UpdaterHeadlessTest, public ::testing::WithParamInterface<StoppedDownloadCase> {};

TEST_P(StoppedDownloadTest, EndsWithTheProgramAndLeavesNothing) {
  const StoppedDownloadCase& c = GetParam();
  // Replaces the small package from SetUp. The manifest stays, so its URL now leads to the held
  // reply.
  releases.answer_package("app", c.package);
  const auto temp = home.path() / "tmp";
  // A folder of the test's own, made before the program starts, so that the emptiness check at the
  // end sees nothing from other processes.
  std::filesystem::create_directories(temp);
  std::vector<std::string> environment = endpoint();
  environment.push_back("TMPDIR=" + temp.string());
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path(), environment);
  ASSERT_TRUE(app.started());

  // Sent without waiting for the answer: a held download gives none, and a blocking call would
  // keep the test from reaching the stop below.
  app.send("download_latest_update", {{"options", json::object()}, {"onEvent", 3}});
  // The manifest, then the package: the download is under way.
  ASSERT_TRUE(releases.server().wait_for_requests(2, std::chrono::seconds(60)));

  const int status = c.signal == 0 ? app.finish() : app.end_with_signal(c.signal);
  // A signal shows up as 128 plus its number, for example 143 for SIGTERM (15) and 130 for SIGINT
  // (2). The end of input is a normal exit with 0.
  EXPECT_EQ(status, c.signal == 0 ? 0 : 128 + c.signal) << app.stderr_text();
  EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// The stalled reply is combined with all four ways to stop, the two moving ones with SIGTERM
// alone. Their rates lie far apart: one byte every 2 seconds against 4096 bytes every 100 ms,
// about 40 KiB a second.
INSTANTIATE_TEST_SUITE_P(
    Servers, StoppedDownloadTest,
    ::testing::Values(StoppedDownloadCase{"StalledAndSigterm", stalled_package(), SIGTERM},
                      StoppedDownloadCase{"StalledAndSigint", stalled_package(), SIGINT},
                      StoppedDownloadCase{"StalledAndSighup", stalled_package(), SIGHUP},
                      StoppedDownloadCase{"StalledAndTheInputEnds", stalled_package(), 0},
                      StoppedDownloadCase{
                          "DrippingAndSigterm",
                          package_of({"p", std::chrono::milliseconds(2000), false, fakes::Piece::endless}), SIGTERM},
                      StoppedDownloadCase{"EndlessAndSigterm",
                                          package_of({std::string(4096, 'p'), std::chrono::milliseconds(100), false,
                                                      fakes::Piece::endless}),
                                          SIGTERM}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::updater
