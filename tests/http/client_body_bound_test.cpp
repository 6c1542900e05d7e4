// A response body bounded by the request: refused at the head when its length is announced
// beyond the bound, cut where it grows beyond it otherwise, taken whole up to the bound,
// and never held in memory beyond it, whatever the server sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fakes/loopback_server.hpp"
#include "http/client.hpp"
#include "support/case_names.hpp"
#include "support/memory_peak.hpp"

namespace vexorant::http {
namespace {

using fakes::Piece;
using fakes::Reply;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
const std::string kBlock(64 * 1024, 'x');

Reply sized(std::uint64_t blocks, bool chunked) {
  Reply reply = chunked ? Reply::chunks(200, {}, "application/octet-stream") : Reply::text(200, "");
  reply.body.push_back(Piece{.bytes = kBlock, .repeat = blocks});
  return reply;
}

struct BoundCase {
  const char* name;
  Reply reply;
  std::uint64_t bound;
  bool taken;  // the whole body comes back
  TEST_CASE_PRINTS_NAME(BoundCase)
};

class BodyBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BodyBoundTest, ABodyBeyondTheBoundEndsWithTheBoundsErrorAndStaysOutOfMemory) {
  const BoundCase& c = GetParam();
  fakes::LoopbackServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  server.route("GET", "/body", c.reply);
  const Client client = *Client::create();

  bool head_seen = false;
  std::uint64_t received = 0;
  const test_support::MemoryPeak peak;
  const auto result = client.stream(
      {.url = server.url("/body"), .max_body_bytes = c.bound},
      [&](const ResponseHead& head) {
        head_seen = head.status == 200;
        return Flow::Continue;
      },
      [&](std::string_view piece) {
        received += piece.size();
        return Flow::Continue;
      });
  EXPECT_LT(peak.growth(), 200 * kMiB);
  EXPECT_TRUE(head_seen);
  if (c.taken) {
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(received, c.bound);
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::BodyTooLarge);
  EXPECT_EQ(result.error().text, "error decoding response body: the body is larger than 8 MiB");
  EXPECT_LE(received, c.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyBoundTest,
    ::testing::Values(BoundCase{"TwoGibibytesAnnouncedAreRefusedAtTheHead", sized(32 * 1024, false), 8 * kMiB, false},
                      BoundCase{"TwoGibibytesChunkedAreCutAtTheBound", sized(32 * 1024, true), 8 * kMiB, false},
                      BoundCase{"AnEndlessBodyIsCutAtTheBound", sized(Piece::endless, true), 8 * kMiB, false},
                      BoundCase{"ABodyOfTheBoundIsTakenWhole", sized(128, true), 8 * kMiB, true}),
    test_support::CaseName{});

TEST(BodyBoundTextTest, TheBoundIsShownWithoutDigitsAClassifierTakesForAStatus) {
  EXPECT_EQ(body_too_large(64 * 1024).text, "error decoding response body: the body is larger than 64 KiB");
  EXPECT_EQ(body_too_large(1000).text, "error decoding response body: the body is larger than 1000 bytes");
  EXPECT_EQ(body_too_large(32 * kMiB).kind, ErrorKind::BodyTooLarge);
}

}  // namespace
}  // namespace vexorant::http
