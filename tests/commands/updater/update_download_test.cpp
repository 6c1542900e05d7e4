// download_latest_update against the release endpoint fake: the channel messages, what is
// left pending after each outcome, and a package that is not signed by the trusted key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commands/updater/download_event.hpp"
#include "commands/updater/update_commands.hpp"
#include "commands/updater/updater.hpp"
#include "http/request_limits.hpp"
#include "support/case_names.hpp"
#include "support/eventually.hpp"
#include "updater_fixture.hpp"

namespace vexorant::commands::updater {
namespace {

using fakes::Piece;
using fakes::Reply;
using nlohmann::json;
using testing::reply_text;

// Expected text of a successful reply, compared as a whole string, so key order and the explicit
// nulls for `body` and `date` count as much as the version.
const std::string kInfo = R"({"version":"0.9.0","body":null,"date":null})";
// The whole log line for a failed download. It carries no error code, unlike the lines logged for
// a failed check.
const std::string kDownloadFailed = "WARN [App:Update] Failed to download update";

// A missing length becomes an explicit JSON null rather than an absent key or a zero. Both
// branches are wrapped in `json` because the conditional operator needs one common type.
json started(std::optional<std::uint64_t> length) {
  return {{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}};
}
// The double braces after "data" matter: nlohmann reads a list of string-led pairs as an object,
// while single braces would give the array ["chunkLength", n].
json progress(std::uint64_t length) { return {{"event", "Progress"}, {"data", {{"chunkLength", length}}}}; }
// Has no "data" key at all, so an event that gained an empty one would no longer compare equal.
const json kFinished = {{"event", "Finished"}};

// A package download that goes this long without a byte fails; the fake's packages take
// milliseconds.
http::RequestLimits short_package_limit() {
  // Starts from the limits in force and shortens just the idle one, so a stalled reply fails a
  // test in about two seconds while the other limits keep their values.
  http::RequestLimits limits = http::request_limits();
  limits.update_idle = std::chrono::seconds(2);
  return limits;
}

// Each test starts with 0.8.11 already pending. That lets the assertions tell three outcomes
// apart: the old package kept, replaced by 0.9.0, or discarded.
class DownloadTest : public testing::UpdaterFixture {
 protected:
  // A member rather than a local, so the short limit is in place before SetUp runs and lasts until
  // the fixture is destroyed.
  http::ScopedRequestLimits limits_{short_package_limit()};

  // What an earlier download of another version left pending.
  void SetUp() override {
    UpdaterFixture::SetUp();
    state.store(PendingUpdate{{}, "0.8.11", "older package"});
  }

  // Leaves out the stop token. Tests that need to end a transfer call `download_latest_update`
  // themselves with the token as last argument.
  UpdateReply download() { return download_latest_update(app, state, {}, channel, settings()); }

  // The pending version and bytes, put back afterwards.
  std::optional<std::pair<std::string, std::string>> pending() {
    // `take` empties the state, so the version and bytes are copied out before the update is moved
    // back. Without the store, looking at the pending package would discard it and change what the
    // next call sees.
    auto taken = state.take();
    if (!taken) return std::nullopt;
    std::pair<std::string, std::string> seen{taken->version, taken->bytes};
    state.store(std::move(*taken));
    return seen;
  }
};

TEST_F(DownloadTest, AWholePackageIsReportedVerifiedAndKeptPending) {
  const std::string package(100000, 'p');
  publish("0.9.0", package);

  EXPECT_EQ(reply_text(download()), kInfo);
  EXPECT_EQ(pending(), std::make_pair(std::string("0.9.0"), package));
  const auto messages = channel_messages();
  // Started, at least one Progress and Finished make three. It is an ASSERT because `front` and
  // `back` on an empty list would be undefined.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), started(package.size()));
  EXPECT_EQ(messages.back(), kFinished);
  std::uint64_t received = 0;
  // Walks what lies between the first and last message. Their number depends on how the bytes
  // arrived, so the chunk lengths are summed and must come to 100000. Writing `i + 1 < size`
  // avoids the unsigned wrap that `size - 1` would risk.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i].at("event"), "Progress");
    received += messages[i].at("data").at("chunkLength").get<std::uint64_t>();
  }
  EXPECT_EQ(received, package.size());
  const auto seen = releases.requests();
  // The first request is the manifest and the second the package. The count is asserted before
  // `seen[1]` is read.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/packages/app-0.9.0");
  EXPECT_EQ(seen[1].header("Accept"), "application/octet-stream");
  EXPECT_TRUE(update_lines().empty());
}

TEST_F(DownloadTest, EveryChunkHasItsProgressAndAnUnannouncedLengthIsNull) {
  releases.answer_package("app",
                          fakes::UpdateFake::chunked_package({Piece{"#!/bin/sh\n"}, Piece{"exit 0\n", {}, true}}));
  // The signature covers both pieces joined, 10 + 7 = 17 bytes, since chunk borders are no part of
  // the package.
  releases.serve_manifest(manifest("0.9.0", releases.package_url("app"), signer.sign("#!/bin/sh\nexit 0\n")));
  // The second chunk leaves the server only once the first one's progress was delivered.
  on_message = [this](const json& message) {
    if (message.at("message").at("event") == "Progress") releases.server().release();
  };

  EXPECT_EQ(reply_text(download()), kInfo);
  EXPECT_EQ(channel_messages(), (std::vector<json>{started(std::nullopt), progress(10), progress(7), kFinished}));
}

TEST_F(DownloadTest, ARedirectedPackageAddressIsFollowed) {
  const std::string package = "redirected package";
  releases.redirect_package("app", "mirror");
  releases.serve_package("mirror", package);
  // The manifest still names "app", and the signature is checked against the bytes that "mirror"
  // finally serves.
  releases.serve_manifest(manifest("0.9.0", releases.package_url("app"), signer.sign(package)));

  EXPECT_EQ(reply_text(download()), kInfo);
  EXPECT_EQ(pending(), std::make_pair(std::string("0.9.0"), package));
}

TEST_F(DownloadTest, AnEmptyPackageOnlyFinishes) {
  publish("0.9.0", "");
  EXPECT_EQ(reply_text(download()), kInfo);
  // Started comes with the first bytes of a body, so an empty one yields Finished alone. The empty
  // package still verifies and is kept as an empty string, which differs from nothing pending.
  EXPECT_EQ(channel_messages(), (std::vector<json>{kFinished}));
  EXPECT_EQ(pending(), std::make_pair(std::string("0.9.0"), std::string()));
}

TEST_F(DownloadTest, TheVersionAlreadyPendingIsAnsweredWithoutATransfer) {
  publish("0.9.0", "package");
  // An ASSERT, because everything below compares against the state this first download leaves.
  ASSERT_EQ(reply_text(download()), kInfo);
  const std::size_t messages = channel_messages().size();

  EXPECT_EQ(reply_text(download()), kInfo);
  EXPECT_EQ(channel_messages().size(), messages);
  // The second call asks for the manifest again, giving two manifest requests, but finds 0.9.0
  // already held and skips the package, giving one package request and no further messages.
  EXPECT_EQ(releases.package_requests(), 1u);
  EXPECT_EQ(releases.manifest_requests(), 2u);
  EXPECT_EQ(pending(), std::make_pair(std::string("0.9.0"), std::string("package")));
}

TEST_F(DownloadTest, NoNewerReleaseDiscardsThePendingPackage) {
  // Two ways of hearing that there is nothing newer: an empty 204, and a manifest whose version is
  // no update. The placeholder address and signature in the second do no harm because no package
  // is requested.
  for (const Reply& answer :
       {Reply::text(204, ""), Reply::json(200, manifest("0.8.10", releases.package_url("a"), "sig").dump())}) {
    // Stored anew in each pass, since the first answer has already emptied the state and the
    // second would otherwise prove nothing.
    state.store(PendingUpdate{{}, "0.8.11", "older package"});
    releases.answer_manifest(answer);
    EXPECT_EQ(reply_text(download()), "null");
    EXPECT_EQ(pending(), std::nullopt);
  }
  EXPECT_TRUE(channel_messages().empty());
  EXPECT_EQ(releases.package_requests(), 0u);
}

TEST_F(DownloadTest, AFailedCheckLeavesThePendingPackage) {
  // A newer version without an entry for this platform has its own error code, while the 503 below
  // gets the general one. Both end before any transfer starts.
  releases.answer_manifest(Reply::json(200, json({{"version", "0.9.0"}, {"platforms", json::object()}}).dump()));
  EXPECT_EQ(reply_text(download()), "error UPDATE_PLATFORM_PACKAGE_NOT_READY");
  releases.answer_manifest(Reply::json(503, "{}"));
  EXPECT_EQ(reply_text(download()), "error UPDATE_CHECK_FAILED");

  EXPECT_EQ(update_lines(),
            (std::vector<std::string>{
                "WARN [App:Update] Failed to check for updates before download "
                "error_code=UPDATE_PLATFORM_PACKAGE_NOT_READY",
                "WARN [App:Update] Failed to check for updates before download error_code=UPDATE_CHECK_FAILED"}));
  // The older package survives both failures. Compare an answer of no newer release, or a download
  // that starts and fails, each of which leaves nothing pending.
  EXPECT_EQ(pending(), std::make_pair(std::string("0.8.11"), std::string("older package")));
}

// One way for a 0.9.0 download to go wrong. The cases share the reply, the log line and the empty
// state, and differ in how far the transfer gets, which `messages` records.
struct FailedDownload {
  std::string name;
  // Serves the package of 0.9.0 as this case breaks it.
  std::function<void(testing::UpdaterFixture&)> serve;
  // The messages the page receives: "S" Started, "P" one or more Progress, "F" Finished.
  std::string messages;
  TEST_CASE_PRINTS_NAME(FailedDownload)
};

class FailedDownloadTest : public DownloadTest, public ::testing::WithParamInterface<FailedDownload> {};

// Nothing pending includes the 0.8.11 package stored in SetUp: once a download of another version
// fails, the older one is not brought back.
TEST_P(FailedDownloadTest, FailsAndLeavesNothingPending) {
  GetParam().serve(*this);
  EXPECT_EQ(reply_text(download()), "error UPDATE_DOWNLOAD_FAILED");
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(update_lines(), (std::vector<std::string>{kDownloadFailed}));
  // One letter per kind of message, a run of progress messages as one "P": how many
  // there are depends on how the bytes arrived.
  std::string kinds;
  for (const auto& message : channel_messages()) {
    const char kind = message.at("event").get<std::string>().front();
    // A letter is dropped only when it is a P following a P, so Started, Progress, Progress,
    // Finished becomes "SPF".
    if (kind != 'P' || !kinds.ends_with('P')) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, FailedDownloadTest,
    ::testing::Values(FailedDownload{"NotFound",
                                     [](testing::UpdaterFixture& f) {
                                       // The error reply has a body, yet the page hears nothing:
                                       // neither Started nor Progress is sent for a 404.
                                       f.releases.answer_package("app", Reply::text(404, "no such package"));
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            f.signer.sign("package")));
                                     },
                                     ""},
                      FailedDownload{"SignedByAnotherKey",
                                     [](testing::UpdaterFixture& f) {
                                       // The bytes are exactly what was signed and only the key
                                       // differs. "SPF" shows that Finished marks the end of the
                                       // transfer and comes before the signature verdict, so the
                                       // page must wait for the reply to know the outcome.
                                       const testing::UpdateSigner stranger(testing::KeyId{9, 9, 9, 9, 9, 9, 9, 9});
                                       f.releases.serve_package("app", "package");
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            stranger.sign("package")));
                                     },
                                     "SPF"},
                      FailedDownload{"BytesChangedAfterSigning",
                                     [](testing::UpdaterFixture& f) {
                                       f.releases.serve_package("app", "package with a payload");
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            f.signer.sign("package")));
                                     },
                                     "SPF"},
                      FailedDownload{"EmptyBodyThatDoesNotVerify",
                                     [](testing::UpdaterFixture& f) {
                                       f.releases.serve_package("app", "");
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            f.signer.sign("package")));
                                     },
                                     "F"},
                      FailedDownload{"CutOffMidway",
                                     [](testing::UpdaterFixture& f) {
                                       // The signature matches exactly the bytes that arrive, so
                                       // this can fail only because the body broke off before its
                                       // end, not because verification rejected it.
                                       Reply cut = fakes::UpdateFake::chunked_package({Piece{"first half"}});
                                       cut.ending = fakes::Ending::Cut;
                                       f.releases.answer_package("app", cut);
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            f.signer.sign("first half")));
                                     },
                                     "SP"},
                      FailedDownload{"RedirectedToPlainHttpOffThisMachine",
                                     [](testing::UpdaterFixture& f) {
                                       // The manifest's own address is acceptable here, which
                                       // leaves the redirect target as the thing that fails the
                                       // download.
                                       f.releases.answer_package(
                                           "app", Reply::text(302, "").header("Location", "http://192.0.2.7/app"));
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            f.signer.sign("package")));
                                     },
                                     ""},
                      FailedDownload{"AnnouncedOverTheBound",
                                     [](testing::UpdaterFixture& f) {
                                       Reply huge = Reply::text(200, "package", "application/octet-stream");
                                       // Announces one byte more than the bound. No Started is
                                       // sent, so the header alone ends the download before any of
                                       // the body is reported.
                                       huge.header("Content-Length", std::to_string(kMaxPackageBytes + 1));
                                       huge.ending = fakes::Ending::Stall;
                                       f.releases.answer_package("app", huge);
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            f.signer.sign("package")));
                                     },
                                     ""},
                      FailedDownload{"EndlessWithoutALength",
                                     [](testing::UpdaterFixture& f) {
                                       // Without an announced length nothing can be refused up
                                       // front. "drip" is reported, then the silence runs into the
                                       // two-second idle limit. It is signed correctly, so the
                                       // signature is not what fails.
                                       Reply endless = fakes::UpdateFake::chunked_package({Piece{"drip"}});
                                       endless.ending = fakes::Ending::Stall;
                                       f.releases.answer_package("app", endless);
                                       f.releases.serve_manifest(f.manifest("0.9.0", f.releases.package_url("app"),
                                                                            f.signer.sign("drip")));
                                     },
                                     "SP"},
                      FailedDownload{"PlainHttpOffThisMachine",
                                     [](testing::UpdaterFixture& f) {
                                       // The manifest itself names a plain HTTP address on another
                                       // host, so unlike the redirect case no package is set up on
                                       // the fake.
                                       f.releases.serve_manifest(f.manifest("0.9.0", "http://downloads.example/app",
                                                                            f.signer.sign("package")));
                                     },
                                     ""}),
    test_support::CaseName{});

// A slow link is no fault, however long the package takes on it; a server that drips a
// byte now and then, never quite stalling, is.
struct PaceCase {
  std::string name;
  Reply package;
  // The text expected from `reply_text`: the update's information if the link is merely slow, an
  // error if the rate limit should end it.
  std::string reply;
  TEST_CASE_PRINTS_NAME(PaceCase)
};

class PaceTest : public DownloadTest, public ::testing::WithParamInterface<PaceCase> {
 protected:
  // The idle limit of the fixture, and a lowest rate far below the slow link's 2 KiB/s.
  http::ScopedRequestLimits rate_{[] {
    // `rate_` is constructed after the base fixture's `limits_` and destroyed before it, so the
    // two scopes nest.
    http::RequestLimits limits = short_package_limit();
    // Over the two-second window 64 bytes a second means 128 bytes. The slow link delivers about
    // 4096 in that time and the dripping server about 4, so both cases are far from the border.
    limits.update_low_rate = 64;
    limits.update_low_rate_over = std::chrono::seconds(2);
    return limits;
  }()};
};

TEST_P(PaceTest, TheDownloadEndsByItsRateNotByItsLength) {
  // 16 pieces of 512 bytes, 8192 in all, must equal what the slow case sends or its signature
  // would not match.
  const std::string package(16 * 512, 'p');
  releases.answer_package("app", GetParam().package);
  releases.serve_manifest(manifest("0.9.0", releases.package_url("app"), signer.sign(package)));
  // Ends a download that its limits did not end within a minute, many times what they
  // allow here, and tells it.
  std::stop_source ceiling;
  // A flag is needed because a download ended by a stop replies UPDATE_DOWNLOAD_FAILED too.
  // Without it the dripping case would pass even if the rate limit did nothing. It is atomic
  // because the watchdog thread writes it.
  std::atomic<bool> ceiling_reached = false;
  std::jthread watchdog([&](std::stop_token done) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so the wait returns false both on timeout and on a stop
    // request. The second condition separates them: only a timeout with no stop requested counts
    // as reaching the ceiling.
    if (!wake.wait_for(lock, done, std::chrono::minutes(1), [] { return false; }) && !done.stop_requested()) {
      ceiling_reached = true;
      ceiling.request_stop();
    }
  });

  EXPECT_EQ(reply_text(download_latest_update(app, state, {}, channel, settings(), ceiling.get_token())),
            GetParam().reply);
  // Ends the watchdog's wait early, and the join makes sure it can no longer set the flag when the
  // flag is read.
  watchdog.request_stop();
  watchdog.join();
  EXPECT_FALSE(ceiling_reached) << "the download was not ended by its limits";
}

INSTANTIATE_TEST_SUITE_P(Links, PaceTest,
                         ::testing::Values(
                             // 16 pieces a quarter of a second apart: about four seconds, twice the idle limit.
                             PaceCase{"SlowButSteady",
                                      fakes::UpdateFake::chunked_package({Piece{
                                          std::string(512, 'p'), std::chrono::milliseconds(250), false, 16}}),
                                      kInfo},
                             // A byte every half second never stays quiet for the idle limit.
                             PaceCase{"Dripping",
                                      fakes::UpdateFake::chunked_package({Piece{"p", std::chrono::milliseconds(500),
                                                                                false, Piece::endless}}),
                                      "error UPDATE_DOWNLOAD_FAILED"}),
                         test_support::CaseName{});

// A stalled package download ends when the program stops, however long its own limits
// would let it wait: here they are far beyond the wait's ceiling, so that only the stop
// can end it in time.
TEST_F(DownloadTest, AStopEndsAStalledDownloadAtOnce) {
  // Replaces the fixture's two-second idle limit for this test, which would otherwise end the
  // stalled transfer by itself.
  http::ScopedRequestLimits patient{[] {
    http::RequestLimits limits = http::request_limits();
    limits.update_idle = std::chrono::hours(24);
    limits.update_low_rate_over = std::chrono::seconds(0);
    return limits;
  }()};
  Reply stalled = Reply::text(200, "the first bytes", "application/octet-stream");
  // Announces 1048576 bytes but sends 15, so the client has every reason to keep waiting for the
  // rest.
  stalled.header("Content-Length", std::to_string(1 << 20));
  stalled.ending = fakes::Ending::Stall;
  releases.answer_package("app", stalled);
  releases.serve_manifest(manifest("0.9.0", releases.package_url("app"), signer.sign("package")));

  std::stop_source stop;
  // The future allows a wait with a time limit, which joining a thread does not.
  std::promise<UpdateReply> ended;
  std::future<UpdateReply> reply = ended.get_future();
  std::jthread download(
      [&] { ended.set_value(download_latest_update(app, state, {}, channel, settings(), stop.get_token())); });
  // The manifest, then the package: the download is under way.
  EXPECT_TRUE(releases.server().wait_for_requests(2, test_support::kLoadedCeiling));
  stop.request_stop();
  const bool stopped = reply.wait_for(test_support::kLoadedCeiling) == std::future_status::ready;
  // Ends a transfer the stop did not, so that the thread can be joined.
  if (!stopped) releases.server().shutdown();
  download.join();
  EXPECT_TRUE(stopped) << "the stop did not end the download";
  // A stop has no error code of its own; the caller sees the same one as for any other failed
  // download.
  EXPECT_EQ(reply_text(reply.get()), "error UPDATE_DOWNLOAD_FAILED");
}

TEST_F(DownloadTest, APageThatNoLongerListensDoesNotStopTheDownload) {
  publish("0.9.0", "package");
  // After the shutdown events no longer reach the page, but the package is still fetched, verified
  // and kept, because delivery of the messages is no condition for success.
  app->shutdown();
  EXPECT_EQ(reply_text(download()), kInfo);
  EXPECT_EQ(pending(), std::make_pair(std::string("0.9.0"), std::string("package")));
}

// Compares serialized text, so key order and the absence of spaces are fixed as well as the
// values.
TEST(DownloadEventTest, MessagesAsThePageReadsThem) {
  EXPECT_EQ(write_download_event(DownloadStarted{std::nullopt}),
            R"({"event":"Started","data":{"contentLength":null}})");
  // The largest 64-bit unsigned value must come out digit for digit; passing through a signed
  // integer or a double would change it.
  EXPECT_EQ(write_download_event(DownloadStarted{18446744073709551615u}),
            R"({"event":"Started","data":{"contentLength":18446744073709551615}})");
  EXPECT_EQ(write_download_event(DownloadProgress{512}), R"({"event":"Progress","data":{"chunkLength":512}})");
  EXPECT_EQ(write_download_event(DownloadFinished{}), R"({"event":"Finished"})");
}

TEST(ContentLengthTest, OnlyAPlainDecimalNumberCounts) {
  // Pairs a header value with the length read from it; an empty optional on the left means no
  // header. One leading plus is accepted if digits follow, but spaces are not trimmed. The last
  // case is one above the 64-bit maximum and must give no length rather than wrap to 0.
  const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {" 12", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(plain_content_length(header), expected) << header.value_or("(none)");
  }
}

}  // namespace
}  // namespace vexorant::commands::updater
