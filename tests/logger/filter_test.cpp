// Filter directives and the thresholds they give to targets.
#include "logger/filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace vexorant::logger {
namespace {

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
  std::string_view directives;
  std::vector<Expected> expected;
};

void PrintTo(const DirectiveCase& c, std::ostream* out) { *out << '"' << c.directives << '"'; }

class FilterDirectiveTest : public ::testing::TestWithParam<DirectiveCase> {};

TEST_P(FilterDirectiveTest, GivesEachTargetItsThreshold) {
  const DirectiveCase& c = GetParam();
  auto filter = Filter::parse(c.directives);
  ASSERT_TRUE(filter.has_value()) << filter.error();
  std::uint8_t lowest = kOff;
  for (const Expected& e : c.expected) {
    EXPECT_EQ(filter->threshold_for(e.target), e.threshold) << e.target;
    lowest = std::min(lowest, e.threshold);
  }
  EXPECT_LE(filter->lowest_threshold(), lowest);
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FilterDirectiveTest,
    ::testing::Values(
        DirectiveCase{kDefaultFilterDirectives,
                      {{"vexorant_lib::database", kInfo},
                       {"vexorant_lib::http", kWarn},
                       {"vexorant_lib::http::client", kWarn},
                       {"vexorant_lib::httpx", kInfo},
                       {"curl", kWarn},
                       {"nghttp2", kWarn},
                       {"openssl", kWarn}}},
        DirectiveCase{"debug", {{"vexorant::database", kDebug}, {"curl", kDebug}}},
        DirectiveCase{"WARN", {{"vexorant::database", kWarn}}},
        DirectiveCase{"3", {{"vexorant::database", kInfo}}},
        DirectiveCase{"vexorant::database=trace",
                      {{"vexorant::database", kTrace}, {"vexorant::http", kOff}}},
        DirectiveCase{"vexorant::database",
                      {{"vexorant::database::pool", kTrace}, {"vexorant", kOff}}},
        DirectiveCase{"info,vexorant=debug,vexorant::http=error",
                      {{"vexorant::database", kDebug},
                       {"vexorant::http", kError},
                       {"vexorant", kDebug},
                       {"curl", kInfo}}},
        DirectiveCase{"off", {{"vexorant::database", kOff}}},
        DirectiveCase{"info,vexorant::http=0", {{"vexorant::http", kOff}}},
        DirectiveCase{" info , vexorant::http = Warn ,",
                      {{"vexorant::database", kInfo}, {"vexorant::http", kWarn}}},
        DirectiveCase{"info,warn,vexorant::http=debug,vexorant::http=error",
                      {{"vexorant::database", kWarn}, {"vexorant::http", kError}}}));

class BadDirectiveTest : public ::testing::TestWithParam<std::string_view> {};

TEST_P(BadDirectiveTest, IsRefused) {
  EXPECT_FALSE(Filter::parse(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Directives, BadDirectiveTest,
                         ::testing::Values("", " , ", "two words", "vexorant::http=loud", "=info",
                                           "vexorant::http=", "a=b=c", "vexorant[span]=info",
                                           "info,vexorant db=warn", "vexorant::http=6"));

TEST(ChooseFilterTest, UsesTheEnvironmentTextOnlyWhenItParses) {
  const FilterChoice unset = choose_filter(nullptr);
  EXPECT_FALSE(unset.environment_text.has_value());
  EXPECT_EQ(unset.filter.threshold_for("vexorant_lib::http"), kWarn);

  const FilterChoice valid = choose_filter("vexorant_lib::http=debug");
  EXPECT_EQ(valid.environment_text, std::optional<std::string>("vexorant_lib::http=debug"));
  EXPECT_EQ(valid.filter.threshold_for("vexorant_lib::http"), kDebug);
  EXPECT_EQ(valid.filter.threshold_for("vexorant::database"), kOff);

  const FilterChoice bad = choose_filter("vexorant_lib::http=loud");
  EXPECT_FALSE(bad.environment_text.has_value());
  EXPECT_EQ(bad.filter.threshold_for("vexorant_lib::http"), kWarn);
  EXPECT_EQ(bad.filter.threshold_for("vexorant::database"), kInfo);
}

}  // namespace
}  // namespace vexorant::logger
