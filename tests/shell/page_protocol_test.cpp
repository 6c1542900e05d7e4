// The page protocol's answers over a small table of real Brotli bodies.
#include "shell/page_protocol.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "support/case_names.hpp"

namespace vexorant::shell {
namespace {

// "<p>hi</p>" and "x()" as single Brotli streams (quality 11, made with the brotli tool).
constexpr std::array<std::uint8_t, 13> kHtml = {0x0f, 0x04, 0x80, 0x3c, 0x70, 0x3e, 0x68,
                                                0x69, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
constexpr std::array<std::uint8_t, 7> kScript = {0x0f, 0x01, 0x80, 0x78, 0x28, 0x29, 0x03};

EmbeddedPageFiles pages() {
  return EmbeddedPageFiles{
      .files = {{"/index.html", kHtml}, {"/app.js", kScript}, {"/broken.js", std::span(kScript).first(4)}},
      .global_script_hashes = {"'sha256-A'"},
      .page_script_hashes = {{"/index.html", {"'sha256-I'"}}},
  };
}

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none';";

// What the entry page gets, and what every other answer gets: the same policy with the
// shipped scripts' hashes, without the entry page's own inline ones.
const std::string kPagePolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-I'; object-src 'none';";
const std::string kFilePolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-A'; object-src 'none';";

struct PathCase {
  std::string name;
  std::string path;
  int status;
  std::string body;
  std::string content_type;
  std::string policy;
  TEST_CASE_PRINTS_NAME(PathCase, path)
};

class PageProtocolTest : public ::testing::TestWithParam<PathCase> {};

// Every answer carries the policy, an error page and a script included: a page that
// frames one of them must not escape the policy there.
TEST_P(PageProtocolTest, AnswersEachPathFromTheTable) {
  const PathCase& c = GetParam();
  const PageResponse response = serve_page_request(pages(), kPolicy, c.path);
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  EXPECT_EQ(response.content_type, c.content_type);
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers.front().first, "Content-Security-Policy");
  EXPECT_EQ(response.headers.front().second, c.policy);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PageProtocolTest,
    ::testing::Values(
        PathCase{"Index", "/index.html", 200, "<p>hi</p>", "text/html; charset=utf-8", kPagePolicy},
        PathCase{"Root", "/", 200, "<p>hi</p>", "text/html; charset=utf-8", kPagePolicy},
        PathCase{"IndexWithQuery", "/index.html?x=1#top", 200, "<p>hi</p>", "text/html; charset=utf-8", kPagePolicy},
        PathCase{"Script", "/app.js", 200, "x()", "text/javascript; charset=utf-8", kFilePolicy},
        PathCase{"Missing", "/secret.txt", 404, "Not Found", "text/plain; charset=utf-8", kFilePolicy},
        PathCase{"NoLeadingSlash", "app.js", 404, "Not Found", "text/plain; charset=utf-8", kFilePolicy},
        PathCase{"DamagedBody", "/broken.js", 404, "Not Found", "text/plain; charset=utf-8", kFilePolicy}),
    test_support::CaseName{});

struct PolicyCase {
  std::string name;
  std::string policy;
  std::string widened;
  TEST_CASE_PRINTS_NAME(PolicyCase)
};

class ScriptHashPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ScriptHashPolicyTest, AddsTheHashesToTheScriptSources) {
  EXPECT_EQ(policy_with_script_hashes(GetParam().policy, {"'sha256-A'", "'sha256-B'"}), GetParam().widened);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, ScriptHashPolicyTest,
    ::testing::Values(PolicyCase{"Middle", "default-src 'self'; script-src 'self'; img-src data:;",
                                 "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; img-src data:;"},
                      PolicyCase{"First", "script-src 'self';", "script-src 'self' 'sha256-A' 'sha256-B';"},
                      PolicyCase{"LastWithoutSemicolon", "default-src 'self'; script-src 'self'",
                                 "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
                      // script-src-elem is another directive; only script-src itself is widened.
                      PolicyCase{"SimilarName", "script-src-elem 'self'; script-src 'none';",
                                 "script-src-elem 'self'; script-src 'none' 'sha256-A' 'sha256-B';"},
                      // Without script-src the default sources govern scripts; a script-src of hashes alone
                      // would shut out the page's own files, so the policy stays as it is.
                      PolicyCase{"Absent", "default-src 'self';", "default-src 'self';"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::shell
