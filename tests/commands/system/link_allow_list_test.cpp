// Which links the page may open: the five https hosts and the support address, read as a
// browser reads them, and nothing that only looks like them.
#include "commands/system/link_allow_list.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/case_names.hpp"

namespace vexorant::commands::system {
namespace {

// Runs is_allowed_external_url over two tables of links, one expected to pass and one to be
// refused, through a single parameterised test body. A row holds a name, the exact bytes of the
// link and the expected answer. The tables are meant to be read together: many refused rows are a
// small change away from an accepted one, such as an added subdomain or a trailing dot. A change
// to the check that moves a row from one table to the other changes which links reach the desktop.
struct LinkCase {
  std::string name;
  // A std::string rather than a C string, so that a row can hold a NUL byte in the middle.
  std::string link;
  bool allowed;
  TEST_CASE_PRINTS_NAME(LinkCase, link)
};

class LinkAllowListTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkAllowListTest, AllowsOnlyTheListedLinks) {
  EXPECT_EQ(is_allowed_external_url(GetParam().link), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Allowed, LinkAllowListTest,
    ::testing::Values(LinkCase{"EveryHost", "https://vexorant.app", true},
                      LinkCase{"WwwHost", "https://www.vexorant.app/download", true},
                      LinkCase{"OpenAi", "https://platform.openai.com/api-keys", true},
                      LinkCase{"AiStudio", "https://aistudio.google.com/apikey", true},
                      LinkCase{"Groq", "https://console.groq.com/keys", true},
                      LinkCase{"WhiteSpaceAround", " \t\u3000https://console.groq.com/keys\n", true},
                      LinkCase{"Capitals", "HTTPS://CONSOLE.GROQ.COM/Keys", true},
                      LinkCase{"PortCredentialsPathQueryFragment", "https://u:p@console.groq.com:8443/a/b?c=d#e", true},
                      LinkCase{"WithoutSlashes", "https:console.groq.com", true},
                      LinkCase{"PercentEscapedDot", "https://console%2Egroq.com", true},
                      LinkCase{"FullWidthLetters", "https://\xEF\xBD\x83onsole.groq.com", true},
                      LinkCase{"SupportAddress", "mailto:support@vexorant.app", true},
                      LinkCase{"SupportAddressInCapitals", "MAILTO:SUPPORT@VEXORANT.APP", true}),
    test_support::CaseName{});

// Here the host is not what a quick look suggests. A browser reads a backslash in an https link as
// a slash, so evil.example is the host in that row, and text before an @ is credentials. Port
// 99999 is above the limit of 65535. The mail address must match as a whole, so even an empty
// query or fragment is refused. The NUL row passes its length, 38, because a string built from the
// bare literal would stop at the NUL: 20 bytes before it, the NUL itself, then 17 after.
INSTANTIATE_TEST_SUITE_P(
    Refused, LinkAllowListTest,
    ::testing::Values(LinkCase{"PlainHttp", "http://console.groq.com", false},
                      LinkCase{"TrailingDot", "https://console.groq.com./keys", false},
                      LinkCase{"SubDomain", "https://api.console.groq.com", false},
                      LinkCase{"SuffixOfAnotherHost", "https://console.groq.com.evil.example", false},
                      LinkCase{"LookalikeBeforeABackslash", "https://evil.example\\@console.groq.com", false},
                      LinkCase{"AllowedHostAsCredentials", "https://console.groq.com@evil.example/", false},
                      LinkCase{"BadPort", "https://console.groq.com:99999", false},
                      LinkCase{"OtherScheme", "javascript://console.groq.com/%0Aalert(1)", false},
                      LinkCase{"FileScheme", "file:///etc/passwd", false},
                      LinkCase{"NoScheme", "console.groq.com", false}, LinkCase{"NotAUrl", "not a url", false},
                      LinkCase{"Empty", "   ", false},
                      LinkCase{"MailWithQuery", "mailto:support@vexorant.app?subject=Hi", false},
                      LinkCase{"MailWithEmptyQuery", "mailto:support@vexorant.app?", false},
                      LinkCase{"MailWithEmptyFragment", "mailto:support@vexorant.app#", false},
                      LinkCase{"MailToTwoAddresses", "mailto:support@vexorant.app,someone@evil.example", false},
                      LinkCase{"MailWithEscapedAt", "mailto:support%40vexorant.app", false},
                      LinkCase{"MailWithABlank", "mailto: support@vexorant.app", false},
                      LinkCase{"MailAsAuthority", "mailto://support@vexorant.app", false},
                      LinkCase{"OtherAddress", "mailto:sales@vexorant.app", false},
                      // The check reads through tabs, line breaks and NUL bytes that the desktop would
                      // be handed as they are.
                      LinkCase{"LineBreakInside", "https://console.groq.com/a\nb", false},
                      LinkCase{"TabInsideTheHost", "https://console.groq\t.com", false},
                      LinkCase{"NulBeforeTheHost", std::string("https://evil.example\0@console.groq.com", 38), false},
                      LinkCase{"ControlAtTheStart", "\x01https://console.groq.com", false}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::system
