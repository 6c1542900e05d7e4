// Application settings: the argument as the page sends it (objects, one-element arrays,
// mixed), the reply text, and the diagnostic text of the log line.
#include <gtest/gtest.h>

#include "json/api_response.hpp"
#include "json/outcome.hpp"
#include "model/app_settings.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_value;

// Covers the settings record in three directions: reading it from JSON, writing it inside the
// reply envelope, and describing it as diagnostic text. The reading cases run through one
// parameterised test, where the outcome is either the record in its full object form or a line
// starting with "error: ". Writing and diagnostic text have plain tests of their own.
class SettingsArgument : public testing::TestWithParam<ReadCase> {};

// Each case brings its own reader function, so the body needs no branch between success and
// failure.
TEST_P(SettingsArgument, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// An array stands for a record by position. In [[["light"]]] the outer array holds general, the
// next holds theme and the innermost holds mode. MixedForms also gives the mode as an object whose
// one key names the value. An empty array is an error naming the record that lacks its element,
// while a second element is an error even when the first is valid.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SettingsArgument,
    testing::Values(
        ReadCase{"Objects", via_value<AppSettings>, R"({"general":{"theme":{"mode":"dark"}}})",
                 R"({"general":{"theme":{"mode":"dark"}}})"},
        ReadCase{"NestedOneElementArrays", via_value<AppSettings>, R"([[["light"]]])",
                 R"({"general":{"theme":{"mode":"light"}}})"},
        ReadCase{"MixedForms", via_value<AppSettings>, R"({"general":[{"mode":{"system":null}}]})",
                 R"({"general":{"theme":{"mode":"system"}}})"},
        ReadCase{"OtherMembersIgnored", via_value<AppSettings>,
                 R"({"v":1,"general":{"lang":"en","theme":{"mode":"dark","accent":"#fff"}}})",
                 R"({"general":{"theme":{"mode":"dark"}}})"},
        ReadCase{"ModeInOtherCase", via_value<AppSettings>, R"({"general":{"theme":{"mode":"Dark"}}})",
                 "error: unknown variant `Dark`, expected one of `light`, `dark`, `system`"},
        ReadCase{"WithoutGeneral", via_value<AppSettings>, "{}", "error: missing field `general`"},
        ReadCase{"WithoutTheme", via_value<AppSettings>, R"({"general":{}})", "error: missing field `theme`"},
        ReadCase{"WithoutMode", via_value<AppSettings>, R"({"general":{"theme":{}}})", "error: missing field `mode`"},
        ReadCase{"EmptyArray", via_value<AppSettings>, "[]",
                 "error: invalid length 0, expected struct AppSettings with 1 element"},
        ReadCase{"EmptyInnerArray", via_value<AppSettings>, "[[[]]]",
                 "error: invalid length 0, expected struct ThemeSettings with 1 element"},
        ReadCase{"EmptyMiddleArray", via_value<AppSettings>, R"({"general":[]})",
                 "error: invalid length 0, expected struct GeneralSettings with 1 element"},
        ReadCase{"TwoElements", via_value<AppSettings>, R"([{"theme":["dark"]},1])",
                 "error: invalid length 2, expected fewer elements in array"},
        ReadCase{"OfWrongType", via_value<AppSettings>, R"("dark")",
                 "error: invalid type: string \"dark\", expected struct AppSettings"},
        ReadCase{"InnerOfWrongType", via_value<AppSettings>, R"({"general":{"theme":5}})",
                 "error: invalid type: integer `5`, expected struct ThemeSettings"}),
    test_support::CaseName{});

// The reply always uses the full object form, whichever form the argument had.
TEST(SettingsReply, IsTheNestedModeInTheEnvelope) {
  const AppSettings settings{GeneralSettings{ThemeSettings{ThemeMode::system}}};
  EXPECT_EQ(json::write_api_response(json::ApiResponse<AppSettings>::ok(settings)),
            R"({"success":true,"data":{"general":{"theme":{"mode":"system"}}},"error":null})");
}

// Here the mode is capitalised, Dark, while the JSON form is dark; the two spellings must not be
// mixed, since the reader refuses Dark.
TEST(SettingsDiagnosticText, NamesEveryLevelAndTheCapitalisedMode) {
  EXPECT_EQ(diagnostic_text(AppSettings{{{ThemeMode::dark}}}),
            "AppSettings { general: GeneralSettings { theme: ThemeSettings { mode: Dark } } }");
  EXPECT_EQ(diagnostic_text(ThemeSettings{ThemeMode::light}), "ThemeSettings { mode: Light }");
  EXPECT_EQ(diagnostic_text(ThemeMode::system), "System");
}

}  // namespace
}  // namespace vexorant::model
