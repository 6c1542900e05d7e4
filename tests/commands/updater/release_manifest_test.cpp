// The manifest as the updater reads it: its members, the package for this platform, the
// release order and the publication time.
#include "commands/updater/release_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/updater/publication_time.hpp"
#include "commands/updater/release_order.hpp"

namespace vexorant::commands::updater {
namespace {

using nlohmann::json;

const json kEntry = {{"url", "https://dl.example/a"}, {"signature", "sig-a"}};

TEST(ReleaseManifestTest, ReadsEveryMember) {
  const auto manifest = read_release_manifest(json::parse(R"({
    "version": "0.9.0-beta.1", "notes": "Faster", "pub_date": "2025-03-01T16:30:00.750+08:00",
    "platforms": {"linux-x86_64": {"url": "https://dl.example/a", "signature": "sig-a"},
                  "linux-aarch64": {"url": "https://dl.example/b"},
                  "windows-x86_64": {"signature": 5, "url": "https://dl.example/c"}}})"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version_text, "0.9.0-beta.1");
  EXPECT_EQ(manifest->version.pre_release, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(manifest->notes, "Faster");
  EXPECT_EQ(manifest->published_at, 1740817800);
  // Entries without a text url and signature are passed over.
  EXPECT_EQ(std::get<PlatformPackages>(manifest->packages),
            (PlatformPackages{{"linux-x86_64", {"https://dl.example/a", "sig-a"}}}));
}

TEST(ReleaseManifestTest, ASinglePackageAtTheTopAndNullsForAbsentMembers) {
  const auto manifest = read_release_manifest({{"version", "1.0.0"},
                                               {"notes", nullptr},
                                               {"pub_date", nullptr},
                                               {"url", "https://dl.example/x"},
                                               {"signature", "sig"}});
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->notes, std::nullopt);
  EXPECT_EQ(manifest->published_at, std::nullopt);
  EXPECT_EQ(std::get<PackageLocation>(manifest->packages), (PackageLocation{"https://dl.example/x", "sig"}));
  EXPECT_EQ(package_for_platform(*manifest, {"linux-x86_64"}), (PackageLocation{"https://dl.example/x", "sig"}));
}

TEST(ReleaseManifestTest, UnusableManifestsAreRefused) {
  const json platforms = {{"linux-x86_64", kEntry}};
  const json cases[] = {
      json::array({"1.0.0"}),
      {{"platforms", platforms}},
      {{"version", "1.0"}, {"platforms", platforms}},
      {{"version", "v1.0.0"}, {"platforms", platforms}},
      {{"version", 1}, {"platforms", platforms}},
      {{"version", "1.0.0"}, {"notes", 5}, {"platforms", platforms}},
      {{"version", "1.0.0"}, {"pub_date", "yesterday"}, {"platforms", platforms}},
      {{"version", "1.0.0"}, {"pub_date", "2025-03-01"}, {"platforms", platforms}},
      {{"version", "1.0.0"}, {"platforms", json::array({kEntry})}},
      {{"version", "1.0.0"}},
      {{"version", "1.0.0"}, {"url", "https://dl.example/x"}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_release_manifest(c).has_value()) << c.dump();
  }
}

TEST(ReleaseManifestTest, PlatformKeysAndLookupOrder) {
  EXPECT_EQ(platform_keys("linux", "x86_64", "unknown"), (std::vector<std::string>{"linux-x86_64"}));
  EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));

  const json entry_b = {{"url", "https://dl.example/b"}, {"signature", "sig-b"}};
  const auto both = read_release_manifest(
      {{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", kEntry}, {"windows-x86_64-nsis", entry_b}}}});
  ASSERT_TRUE(both.has_value());
  const auto keys = platform_keys("windows", "x86_64", "nsis");
  EXPECT_EQ(package_for_platform(*both, keys)->url, "https://dl.example/b");
  EXPECT_EQ(package_for_platform(*both, {"windows-x86_64"})->url, "https://dl.example/a");

  const auto other = read_release_manifest({{"version", "1.0.0"}, {"platforms", {{"darwin-aarch64", kEntry}}}});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(package_for_platform(*other, keys).error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
}

TEST(ReleaseOrderTest, PrecedenceThenBuildMetadata) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"0.8.11", "0.8.10", std::strong_ordering::greater},
      {"0.10.0", "0.9.9", std::strong_ordering::greater},
      {"1.0.0-rc.1", "1.0.0", std::strong_ordering::less},
      {"1.0.0-rc.10", "1.0.0-rc.9", std::strong_ordering::greater},
      {"1.0.0-alpha", "1.0.0-1", std::strong_ordering::greater},
      {"0.8.10", "0.8.10", std::strong_ordering::equal},
      {"0.8.10+1", "0.8.10", std::strong_ordering::greater},
      {"0.8.10+2", "0.8.10+10", std::strong_ordering::less},
      {"0.8.10+b", "0.8.10+9", std::strong_ordering::greater},
      {"0.8.10+1.x", "0.8.10+1", std::strong_ordering::greater},
      {"0.8.10+01", "0.8.10+1", std::strong_ordering::greater},
      {"0.8.9+99", "0.8.10", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    const auto a = config::SemanticVersion::parse(c.a);
    const auto b = config::SemanticVersion::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_releases(*a, *b), c.expected) << c.a << " against " << c.b;
  }
}

TEST(PublicationTimeTest, ReadsAnyOffsetAndWritesUtcWholeSeconds) {
  struct Case {
    const char* text;
    const char* utc;
  };
  const Case cases[] = {
      {"2025-03-01T16:30:00.750+08:00", "2025-03-01T08:30:00+00:00"},
      {"2025-03-01T08:30:00Z", "2025-03-01T08:30:00+00:00"},
      {"2025-03-01t08:30:00.999999999z", "2025-03-01T08:30:00+00:00"},
      {"2024-12-31T22:15:00-05:30", "2025-01-01T03:45:00+00:00"},
      {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00+00:00"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59+00:00"},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    const auto seconds = parse_rfc3339_seconds(c.text);
    ASSERT_TRUE(seconds.has_value()) << c.text;
    EXPECT_EQ(format_utc_rfc3339(*seconds), c.utc) << c.text;
  }
  for (const char* bad :
       {"2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T08:30:60Z",
        "2025-03-01T08:30:00", "2025-03-01 08:30:00Z", "2025-03-01T08:30:00+0800", "2025-03-01T08:30:00.Z",
        "2025-3-01T08:30:00Z", "2025-03-01T08:30:00Z ", "2025-03-01T08:30:00+24:00"}) {
    EXPECT_FALSE(parse_rfc3339_seconds(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vexorant::commands::updater
