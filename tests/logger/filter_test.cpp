// Filter directives and the thresholds they give to targets.
#include "logger/filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "support/case_names.hpp"

namespace vexorant::logger {
namespace {

// Checks how directive text turns into a threshold for each target, and which text is refused. One
// table parses good text and asks the filter about chosen targets; the other needs just the
// refusal. The last test goes through choose_filter, where refused text must lead back to the
// defaults. The constants hold levels as the plain numbers that thresholds use, so the tables
// compare without casts.
constexpr std::uint8_t kTrace = static_cast<std::uint8_t>(Level::trace);
constexpr std::uint8_t kDebug = static_cast<std::uint8_t>(Level::debug);
constexpr std::uint8_t kInfo = static_cast<std::uint8_t>(Level::info);
constexpr std::uint8_t kWarn = static_cast<std::uint8_t>(Level::warn);
constexpr std::uint8_t kError = static_cast<std::uint8_t>(Level::error);
constexpr std::uint8_t kOff = kLevelOff;

struct Expected {
  std::string_view target;
  std::uint8_t threshold;
};

struct DirectiveCase {
  const char* name;
  std::string_view directives;
  // The targets to ask about, which need not appear in the directives: curl shows what an unnamed
  // target gets.
  std::vector<Expected> expected;
  TEST_CASE_PRINTS_NAME(DirectiveCase, directives)
};

class FilterDirectiveTest : public ::testing::TestWithParam<DirectiveCase> {};

TEST_P(FilterDirectiveTest, GivesEachTargetItsThreshold) {
  const DirectiveCase& c = GetParam();
  auto filter = Filter::parse(c.directives);
  ASSERT_TRUE(filter.has_value()) << filter.error();
  // Starts at kOff and can only go down from there as the expected thresholds are met.
  std::uint8_t lowest = kOff;
  for (const Expected& e : c.expected) {
    EXPECT_EQ(filter->threshold_for(e.target), e.threshold) << e.target;
    lowest = std::min(lowest, e.threshold);
  }
  // Not an equality, since a case need not ask about every target its directives cover. A value
  // above one of the expected thresholds would contradict that target's own answer.
  EXPECT_LE(filter->lowest_threshold(), lowest);
}

// The longest matching target decides. With "info,vexorant=debug,vexorant::http=error",
// vexorant::http matches both named targets and takes error, vexorant::database matches the
// shorter one and takes debug, and curl falls to the bare info. Without a bare level an unmatched
// target is off. A match covers whole path parts: http::client follows http, httpx does not. Among
// equal targets the later directive replaces the earlier, so "info,warn" leaves warn.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterDirectiveTest,
    ::testing::Values(
        DirectiveCase{"TheDefaults",
                      kDefaultFilterDirectives,
                      {{"vexorant_lib::database", kInfo},
                       {"vexorant_lib::http", kWarn},
                       {"vexorant_lib::http::client", kWarn},
                       {"vexorant_lib::httpx", kInfo},
                       {"curl", kWarn},
                       {"nghttp2", kWarn},
                       {"openssl", kWarn}}},
        DirectiveCase{"OneLevelForEveryTarget", "debug", {{"vexorant::database", kDebug}, {"curl", kDebug}}},
        DirectiveCase{"LevelInCapitals", "WARN", {{"vexorant::database", kWarn}}},
        DirectiveCase{"LevelAsANumber", "3", {{"vexorant::database", kInfo}}},
        DirectiveCase{"OnlyTheNamedTarget",
                      "vexorant::database=trace",
                      {{"vexorant::database", kTrace}, {"vexorant::http", kOff}}},
        DirectiveCase{
            "TargetAloneMeansTrace", "vexorant::database", {{"vexorant::database::pool", kTrace}, {"vexorant", kOff}}},
        DirectiveCase{
            "LongestTargetPrefixWins",
            "info,vexorant=debug,vexorant::http=error",
            {{"vexorant::database", kDebug}, {"vexorant::http", kError}, {"vexorant", kDebug}, {"curl", kInfo}}},
        DirectiveCase{"Off", "off", {{"vexorant::database", kOff}}},
        DirectiveCase{"ZeroIsOff", "info,vexorant::http=0", {{"vexorant::http", kOff}}},
        DirectiveCase{"BlanksAndATrailingComma",
                      " info , vexorant::http = Warn ,",
                      {{"vexorant::database", kInfo}, {"vexorant::http", kWarn}}},
        DirectiveCase{"LaterDirectivesWin",
                      "info,warn,vexorant::http=debug,vexorant::http=error",
                      {{"vexorant::database", kWarn}, {"vexorant::http", kError}}}),
    test_support::CaseName{});

struct BadDirective {
  const char* name;
  std::string_view directives;
  TEST_CASE_PRINTS_NAME(BadDirective, directives)
};

class BadDirectiveTest : public ::testing::TestWithParam<BadDirective> {};

TEST_P(BadDirectiveTest, IsRefused) {
  EXPECT_FALSE(Filter::parse(GetParam().directives).has_value()) << GetParam().directives;
}

// One bad directive spoils the whole text: "info,vexorant db=warn" is refused although its first
// part is good. Blanks around a name or level are accepted in the table above, blanks within a
// name are not. A trailing comma is fine after a directive, but text with no directive at all is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Directives, BadDirectiveTest,
    ::testing::Values(BadDirective{"Empty", ""}, BadDirective{"OnlyASeparator", " , "},
                      BadDirective{"TwoWords", "two words"}, BadDirective{"UnknownLevel", "vexorant::http=loud"},
                      BadDirective{"NoTarget", "=info"}, BadDirective{"NoLevelAfterTheEqualsSign", "vexorant::http="},
                      BadDirective{"TwoEqualsSigns", "a=b=c"}, BadDirective{"SpanFilter", "vexorant[span]=info"},
                      BadDirective{"BlankInsideATarget", "info,vexorant db=warn"},
                      BadDirective{"LevelNumberAboveFive", "vexorant::http=6"}),
    test_support::CaseName{});

TEST(ChooseFilterTest, UsesTheEnvironmentTextOnlyWhenItParses) {
  // Null stands for a variable that is not set.
  const FilterChoice unset = choose_filter(nullptr);
  EXPECT_FALSE(unset.environment_text.has_value());
  EXPECT_EQ(unset.filter.threshold_for("vexorant_lib::http"), kWarn);

  const FilterChoice valid = choose_filter("vexorant_lib::http=debug");
  EXPECT_EQ(valid.environment_text, std::optional<std::string>("vexorant_lib::http=debug"));
  EXPECT_EQ(valid.filter.threshold_for("vexorant_lib::http"), kDebug);
  // Accepted text replaces the defaults and is not merged with them: no directive matches this
  // target, so it is off, where the defaults give info.
  EXPECT_EQ(valid.filter.threshold_for("vexorant::database"), kOff);

  const FilterChoice bad = choose_filter("vexorant_lib::http=loud");
  // Refused text is not reported back, so the result looks the same as with the variable unset.
  EXPECT_FALSE(bad.environment_text.has_value());
  EXPECT_EQ(bad.filter.threshold_for("vexorant_lib::http"), kWarn);
  EXPECT_EQ(bad.filter.threshold_for("vexorant::database"), kInfo);
}

}  // namespace
}  // namespace vexorant::logger
