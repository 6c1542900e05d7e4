// The harness's own promises: a release or shutdown ends stalls and held pieces, and
// shutdown returns while clients are still waiting.
#include "fakes/loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "http/client.hpp"
#include "support/eventually.hpp"

namespace vexorant::fakes {
namespace {

using namespace std::chrono_literals;

// Checks the fake server against real HTTP clients: waits that are released, waits cut by
// shutdown, and scripted turns. The first two tests share one order: script the routes, start the
// clients on other threads with this helper, wait until the server has counted their requests,
// then call release() or shutdown() and only afterwards collect the futures. Collecting earlier
// would block on replies that are still being withheld. The third test sends its requests one
// after another from its own thread.
std::future<std::expected<http::Response, http::Error>> send_async(const std::string& url) {
  // The async policy starts the request at once; a deferred one would run only inside get(), after
  // the wait for its arrival. The URL is captured by copy because callers pass a temporary.
  return std::async(std::launch::async, [url] { return http::Client::create()->send({.url = url}); });
}

TEST(LoopbackServerTest, ReleaseEndsAStallAndLetsAHeldPieceGo) {
  LoopbackServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Reply held = Reply::text(200, "");
  held.body = {Piece{"first "}, Piece{"second", {}, true}};
  server.route("GET", "/held", held);
  server.route("GET", "/silent", Reply::silence());

  auto held_reply = send_async(server.url("/held"));
  auto silent_reply = send_async(server.url("/silent"));
  ASSERT_TRUE(server.wait_for_requests(2, test_support::kLoadedCeiling));
  // One release for the held piece and one for the silent reply; a single one would leave one
  // client waiting.
  server.release(2);

  const auto whole = held_reply.get();
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(whole->body, "first second");
  const auto cut = silent_reply.get();
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, http::ErrorKind::ConnectionClosed);
}

TEST(LoopbackServerTest, ShutdownEndsWaitingRepliesAtOnce) {
  LoopbackServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  Reply stalled = Reply::event_stream({Piece{"data: 1\n\n"}});
  // The client already has a 200 and one chunk, but never the closing chunk, so its result must
  // still be an error.
  stalled.ending = Ending::Stall;
  server.route("GET", "/stalled", stalled);
  server.route("GET", "/silent", Reply::silence());
  server.route("GET", "/slow", Reply::text(200, "late"));
  server.route("GET", "/held", Reply::chunks(200, {Piece{"never", {}, true}}, "text/plain"));

  std::vector<std::future<std::expected<http::Response, http::Error>>> replies;
  for (const char* path : {"/stalled", "/silent", "/held"}) replies.push_back(send_async(server.url(path)));
  ASSERT_TRUE(server.wait_for_requests(3, test_support::kLoadedCeiling));

  server.shutdown();
  for (auto& reply : replies) {
    const auto result = reply.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, http::ErrorKind::ConnectionClosed) << result.error().text;
  }
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(LoopbackServerTest, RoutesRepliesInTurnAndRecordsUnroutedRequests) {
  LoopbackServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  server.route("GET", "/turns", std::vector<Reply>{Reply::text(503, "busy"), Reply::text(200, "ok")});
  // One client sends all four requests in sequence, so index 3 below is certain to be the unrouted
  // one.
  http::Client client = *http::Client::create();

  std::vector<int> statuses;
  for (const char* path : {"/turns", "/turns", "/turns", "/nowhere?x=1"}) {
    const auto response = client.send({.url = server.url(path)});
    ASSERT_TRUE(response.has_value()) << response.error().text;
    statuses.push_back(response->head.status);
  }
  // Two scripted replies for three calls: the 200 repeats.
  EXPECT_EQ(statuses, (std::vector<int>{503, 200, 200, 404}));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].path, "/nowhere");
  EXPECT_EQ(seen[3].query, "x=1");
  EXPECT_EQ(seen[3].target, "/nowhere?x=1");
}

}  // namespace
}  // namespace vexorant::fakes
