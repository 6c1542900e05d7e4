// How much of a package the download takes: the length the server announces when it
// announces one, never more than the fixed bound, and a body that runs past what was
// announced fails with a text that says so, whatever its signature.
#include <gtest/gtest.h>

#include <string>

#include "commands/updater/updater.hpp"
#include "fakes/update_fake.hpp"
#include "support/case_names.hpp"
#include "update_signer.hpp"

namespace vexorant::commands::updater {
namespace {

using fakes::Piece;
using fakes::Reply;

struct PackageCase {
  std::string name;
  // The package as the server sends it; the manifest signs `signed_bytes`.
  Reply reply;
  std::string signed_bytes;
  // The downloaded bytes, or the start of the error text.
  bool ok;
  std::string expected;
  TEST_CASE_PRINTS_NAME(PackageCase)
};

Reply chunked_with_length(std::string length, std::vector<Piece> pieces) {
  Reply reply = fakes::UpdateFake::chunked_package(std::move(pieces));
  reply.header("Content-Length", std::move(length));
  return reply;
}

Reply plain_with_length(std::string length, std::string body) {
  Reply reply = Reply::text(200, std::move(body), "application/octet-stream");
  reply.header("Content-Length", std::move(length));
  return reply;
}

class PackageBoundTest : public ::testing::TestWithParam<PackageCase> {
 protected:
  fakes::UpdateFake releases;
  testing::UpdateSigner signer;
};

TEST_P(PackageBoundTest, TakesNoMoreThanTheServerAnnounced) {
  ASSERT_TRUE(releases.started()) << releases.start_error();
  const PackageCase& c = GetParam();
  releases.answer_package("app", c.reply);
  auto key = parse_update_key(signer.public_key_text());
  ASSERT_TRUE(key) << key.error();
  const FoundUpdate update{.version = "0.9.0",
                           .package = {releases.package_url("app"), signer.sign(c.signed_bytes)},
                           .key = *key};
  std::uint64_t chunks = 0;
  const auto bytes = download_update(
      update, [&](std::size_t length, std::optional<std::uint64_t>) { chunks += length; }, [] {});
  if (c.ok) {
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.expected);
    EXPECT_EQ(chunks, c.expected.size());
  } else {
    ASSERT_FALSE(bytes) << *bytes;
    EXPECT_TRUE(bytes.error().starts_with(c.expected)) << bytes.error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageBoundTest,
    ::testing::Values(
        PackageCase{"ChunkedWithinItsLength", chunked_with_length("10", {Piece{"0123"}, Piece{"456789"}}),
                    "0123456789", true, "0123456789"},
        PackageCase{"ChunkedWithoutALength", fakes::UpdateFake::chunked_package({Piece{"0123"}, Piece{"456789"}}),
                    "0123456789", true, "0123456789"},
        // The chunked coding frames the body, so nothing but the download itself holds it
        // to the length in the head.
        PackageCase{"ChunkedPastItsLength", chunked_with_length("4", {Piece{"0123"}, Piece{"456789"}}),
                    "0123456789", false, "the package is longer than the 4 bytes its Content-Length announces"},
        PackageCase{"ChunkedPastAZeroLength", chunked_with_length("0", {Piece{"0123"}}), "0123", false,
                    "the package is longer than the 0 bytes its Content-Length announces"},
        // A plain body is cut at its length by the framing: the extra bytes are never
        // taken, and what was taken is not what was signed.
        PackageCase{"PlainPastItsLength", plain_with_length("4", "0123456789"), "0123456789", false,
                    "package signature: "},
        PackageCase{"AnnouncedOverTheBound",
                    [] {
                      Reply huge = plain_with_length(std::to_string(kMaxPackageBytes + 1), "package");
                      huge.ending = fakes::Ending::Stall;
                      return huge;
                    }(),
                    "package", false, "error decoding response body: the body is larger than 512 MiB"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::updater
