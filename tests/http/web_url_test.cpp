// Reading absolute URLs the way browsers do: where the host ends, how it is normalised
// (IDNA, percent escapes, IPv4 and IPv6 forms), what makes a URL fail, and the opaque
// path, query and fragment of a mailto: link.
#include "http/web_url.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace vexorant::http {
namespace {

// Feeds each input to parse_web_url and compares the result with an expected WebUrl, or with none
// where parsing must fail. Three suites share one test body: hosts, failures and opaque mailto:
// paths. The expected values hold just the scheme, host, opaque path and two flags for query and
// fragment, so credentials, ports and ordinary paths matter here only through their effect on
// where the host ends and on whether the text parses.
struct UrlCase {
  std::string name;
  std::string input;
  std::optional<WebUrl> expected;  // none: the text does not parse
  TEST_CASE_PRINTS_NAME(UrlCase, input)
};

// Expected result for a URL with a host, which leaves the opaque path absent. The flags default to
// false, so a case names them only when its input has a `?` or `#` part, as "/p?q#f" does.
WebUrl with_host(std::string scheme, std::string host, bool query = false, bool fragment = false) {
  return {std::move(scheme), std::move(host), std::nullopt, query, fragment};
}

// The scheme is fixed in lower case, so "MAILTO:" inputs also check that it is lowered while the
// path keeps its case.
WebUrl with_path(std::string path, bool query = false, bool fragment = false) {
  return {"mailto", std::nullopt, std::move(path), query, fragment};
}

class WebUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WebUrlTest, ReadsAsABrowserDoes) {
  const auto& c = GetParam();
  const auto url = parse_web_url(c.input);
  // This has to be an ASSERT: the lines below dereference both optionals, and only equal presence
  // makes a parsed url imply an expected one.
  ASSERT_EQ(url.has_value(), c.expected.has_value());
  // Both are absent here, so a case that expects failure ends as passed.
  if (!url) return;
  EXPECT_EQ(url->scheme, c.expected->scheme);
  EXPECT_EQ(url->host, c.expected->host);
  EXPECT_EQ(url->opaque_path, c.expected->opaque_path);
  EXPECT_EQ(url->has_query, c.expected->has_query);
  EXPECT_EQ(url->has_fragment, c.expected->has_fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, WebUrlTest,
    ::testing::Values(
        UrlCase{"SchemeAndHostLowered", "HTTPS://Console.GROQ.com/keys", with_host("https", "console.groq.com")},
        UrlCase{"NoSlashesAfterASpecialScheme", "https:console.groq.com", with_host("https", "console.groq.com")},
        UrlCase{"BackslashesAreSlashes", "https:\\\\console.groq.com", with_host("https", "console.groq.com")},
        UrlCase{"BackslashEndsTheAuthority", "https://evil.example\\@console.groq.com",
                with_host("https", "evil.example")},
        UrlCase{"HostAfterTheLastAt", "https://a@b:c@console.groq.com:8443/p?q#f",
                with_host("https", "console.groq.com", true, true)},
        UrlCase{"FragmentBeforeAnAt", "https://evil.example#@console.groq.com",
                with_host("https", "evil.example", false, true)},
        UrlCase{"ControlsAtTheEndsAndTabsInside", " \x01https://con\tsole.gr\noq.com/\r\x1f ",
                with_host("https", "console.groq.com")},
        UrlCase{"EmptyPort", "https://console.groq.com:/x", with_host("https", "console.groq.com")},
        UrlCase{"PercentEscapesInTheHost", "https://console%2Egroq%2ecom", with_host("https", "console.groq.com")},
        UrlCase{"FullWidthLetters", "https://\xEF\xBD\x83onsole.groq.com", with_host("https", "console.groq.com")},
        UrlCase{"InternationalName",
                "https://B\xC3\x9C"
                "CHER.example",
                with_host("https", "xn--bcher-kva.example")},
        UrlCase{"HyphensAreNotChecked", "https://-a--b-.example", with_host("https", "-a--b-.example")},
        UrlCase{"TrailingDotKept", "https://console.groq.com./", with_host("https", "console.groq.com.")},
        UrlCase{"ShortIpv4", "https://0x7f.1/", with_host("https", "127.0.0.1")},
        UrlCase{"Ipv4AsOneNumber", "https://4294967295", with_host("https", "255.255.255.255")},
        UrlCase{"Ipv6Compressed", "https://[1:0:0:2:0:0:0:3]:443", with_host("https", "[1:0:0:2::3]")},
        UrlCase{"Ipv6WithIpv4Tail", "https://[::FFFF:1.2.3.4]", with_host("https", "[::ffff:102:304]")},
        UrlCase{"PlainHttp", "http://console.groq.com", with_host("http", "console.groq.com")},
        UrlCase{"FileUrlByItsScheme", "file:///etc/passwd", WebUrl{"file", std::nullopt, std::nullopt}}),
    test_support::CaseName{});

INSTANTIATE_TEST_SUITE_P(Failures, WebUrlTest,
                         ::testing::Values(UrlCase{"Empty", "", std::nullopt},
                                           UrlCase{"NoScheme", "console.groq.com/keys", std::nullopt},
                                           UrlCase{"SchemeStartsWithADigit", "1https://a.example", std::nullopt},
                                           UrlCase{"NoHost", "https://", std::nullopt},
                                           UrlCase{"CredentialsWithoutHost", "https://user@/x", std::nullopt},
                                           UrlCase{"PortWithoutHost", "https://:443", std::nullopt},
                                           UrlCase{"PortTooLarge", "https://a.example:65536", std::nullopt},
                                           UrlCase{"PortNotDigits", "https://a.example:44x", std::nullopt},
                                           UrlCase{"SpaceInHost", "https://a b.example", std::nullopt},
                                           UrlCase{"BadPercentEscapeInHost", "https://a%zz.example", std::nullopt},
                                           UrlCase{"ForbiddenHostCharacter", "https://a<b.example", std::nullopt},
                                           UrlCase{"JoinerOutOfPlace",
                                                   "https://a\xE2\x80\x8D"
                                                   "b.example",
                                                   std::nullopt},
                                           UrlCase{"Ipv4PartTooLarge", "https://1.2.3.256", std::nullopt},
                                           UrlCase{"NumberThatIsNoIpv4", "https://a.example.09", std::nullopt},
                                           UrlCase{"Ipv6Invalid", "https://[12345::]", std::nullopt}),
                         test_support::CaseName{});

// What follows the colon decides the form: "//" starts a host, a single "/" starts an ordinary
// path and leaves both optionals absent, and anything else is opaque. A space inside an opaque
// path stays, but one right before the query is written as %20. Bytes such as C3 A9 and 7F are
// escaped, while an existing %40 is not decoded. Once `#` has begun the fragment, a later `?`
// belongs to it and sets no query flag.
INSTANTIATE_TEST_SUITE_P(
    OpaquePaths, WebUrlTest,
    ::testing::Values(UrlCase{"CaseKept", "MAILTO:Support@Vexorant.app", with_path("Support@Vexorant.app")},
                      UrlCase{"EmptyQuery", "mailto:a@b.example?", with_path("a@b.example", true)},
                      UrlCase{"EmptyFragment", "mailto:a@b.example#", with_path("a@b.example", false, true)},
                      UrlCase{"QuestionMarkInsideTheFragment", "mailto:a@b#c?d", with_path("a@b", false, true)},
                      UrlCase{"SpaceKeptInside", "mailto:a b@c", with_path("a b@c")},
                      UrlCase{"SpaceBeforeAQuery", "mailto:a ?x", with_path("a%20", true)},
                      UrlCase{"NonAsciiEncoded", "mailto:\xC3\xA9@c\x7F", with_path("%C3%A9@c%7F")},
                      UrlCase{"EscapesStay", "mailto:support%40vexorant.app", with_path("support%40vexorant.app")},
                      UrlCase{"AuthorityInsteadOfAPath", "mailto://support@vexorant.app",
                              WebUrl{"mailto", "vexorant.app", std::nullopt}},
                      UrlCase{"HierarchicalPath", "mailto:/support@vexorant.app",
                              WebUrl{"mailto", std::nullopt, std::nullopt}},
                      UrlCase{"OpaqueHostRefusesForbiddenCharacters", "mailto://a^b", std::nullopt}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::http
