// The page's log reports as they reach the real logger: read from the JSON text the page
// sends, turned into one line of the fixed shape at the chosen level.
#include "commands/system/frontend_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/system/log_target.hpp"
#include "json/io.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::system {
namespace {

// The names label the generated tests, so within one instantiation they have to be unique and made
// of letters, digits and underscores, as GoogleTest demands.
struct ReportCase {
  std::string name;
  std::string report;  // the `event` argument as JSON text
  std::string line;    // "LEVEL message" as logged
  TEST_CASE_PRINTS_NAME(ReportCase, report)
};

class FrontendLogTest : public ::testing::TestWithParam<ReportCase> {};

// Each report takes the whole path: JSON text to event, event to log_frontend_event, then both the
// response and the captured log are checked. The response is the same success for every case, so a
// replaced area or level or a dropped field is not reported to the page as an error.
TEST_P(FrontendLogTest, WritesOneLineOfTheFixedShape) {
  const auto& c = GetParam();
  const auto event = json::read_text<model::FrontendLogEvent>(c.report);
  // Has to stop the test here, because the event is dereferenced below and holds no value after a
  // failed read.
  ASSERT_TRUE(event.has_value()) << event.error();
  // The capture is one shared instance, so lines from earlier cases would otherwise be compared
  // too. Clearing after the read leaves only what the logging call writes.
  test_support::LogCapture::instance().clear();
  EXPECT_EQ(json::write_api_response(log_frontend_event(*event)), R"({"success":true,"data":null,"error":null})");
  // Comparing the whole list makes a missing line fail as well as a second one.
  EXPECT_EQ(test_support::LogCapture::instance().lines(log_target), std::vector<std::string>{c.line});
}

const std::string k100(100, 'e');
const std::string k80(80, 'e');
// Repeats a piece of several bytes, which the fill constructor used for k100 and k80 cannot do.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Area and level fall back independently. An area has to match exactly, case and blanks included,
// or App:Frontend replaces all of it, so the brackets inside ForgedArea never reach the line. A
// level is matched in small letters or capitals, and anything else, null or absent included, logs
// as INFO under the area given.
INSTANTIATE_TEST_SUITE_P(
    AreasAndLevels, FrontendLogTest,
    ::testing::Values(
        ReportCase{"Example",
                   R"({"target":"Sub:Burn","event":"render_failed","level":"ERROR",
                       "fields":{"status":"failed","exit_code":1,"path":"C:/x","model":null}})",
                   "ERROR [Sub:Burn] event=render_failed exit_code=1 model=null status=failed"},
        ReportCase{"EveryAllowedArea", R"({"target":"Sub:Translate","event":"e"})", "INFO [Sub:Translate] event=e"},
        ReportCase{"AreaInSmallLetters", R"({"target":"sub:burn","event":"e"})", "INFO [App:Frontend] event=e"},
        ReportCase{"AreaWithATrailingBlank", R"({"target":"Sub:Burn ","event":"e"})", "INFO [App:Frontend] event=e"},
        ReportCase{"ForgedArea", R"({"target":"API:Save] event=x [Sub:Pool","event":"e"})",
                   "INFO [App:Frontend] event=e"},
        ReportCase{"EmptyArea", R"({"target":"","event":"e"})", "INFO [App:Frontend] event=e"},
        ReportCase{"LevelInCapitals", R"({"target":"Sub:Model","event":"e","level":"WARN"})",
                   "WARN [Sub:Model] event=e"},
        ReportCase{"Debug", R"({"target":"Sub:Model","event":"e","level":"debug"})", "DEBUG [Sub:Model] event=e"},
        ReportCase{"LevelWithABlank", R"({"target":"Sub:Model","event":"e","level":" warn"})",
                   "INFO [Sub:Model] event=e"},
        ReportCase{"LevelWarning", R"({"target":"Sub:Model","event":"e","level":"warning"})",
                   "INFO [Sub:Model] event=e"},
        ReportCase{"LevelTrace", R"({"target":"Sub:Model","event":"e","level":"trace"})", "INFO [Sub:Model] event=e"},
        ReportCase{"LevelNull", R"({"target":"Sub:Model","event":"e","level":null})", "INFO [Sub:Model] event=e"}),
    test_support::CaseName{});

// Event names and field values are cut at 80 characters, counted in code points: 81 é are 162
// bytes of UTF-8 and keep 80 characters or 160 bytes, where a cut at 80 bytes would leave only 40.
// In the last case the JSON escapes become real line breaks when read, and the expected text holds
// a backslash and a letter for each.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrontendLogTest,
    ::testing::Values(
        ReportCase{"LongEventNameCut", R"({"target":"Sub:Refine","event":")" + k100 + R"("})",
                   "INFO [Sub:Refine] event=" + k80},
        ReportCase{"EventNameOfEightyKept", R"({"target":"Sub:Refine","event":")" + k80 + R"("})",
                   "INFO [Sub:Refine] event=" + k80},
        ReportCase{"CharactersNotBytes", R"({"target":"Sub:Refine","event":")" + repeated("é", 81) + R"("})",
                   "INFO [Sub:Refine] event=" + repeated("é", 80)},
        ReportCase{"LongValueCut",
                   R"({"target":"Sub:Refine","event":"e","fields":{"model":")" + repeated("字", 90) + R"("}})",
                   "INFO [Sub:Refine] event=e model=" + repeated("字", 80)},
        // The logger writes a line break as \n, so the report stays on one line.
        ReportCase{"LineBreakInAValue",
                   R"({"target":"Sub:Burn","event":"a\nb","fields":{"status":"x\r\n2025-01-01 ERROR forged"}})",
                   "INFO [Sub:Burn] event=a\\nb status=x\\r\\n2025-01-01 ERROR forged"}),
    test_support::CaseName{});

// Fields that are not an object count as none, and the line is still written. Within an object,
// names match by case, so Status is dropped, and arrays and objects are skipped as values. What
// remains is sorted by name, not in the order sent. Numbers keep their kind: 3.0 does not shrink
// to 3, and 18446744073709551615, the largest unsigned 64-bit value, prints in full, which a
// detour through double would spoil.
INSTANTIATE_TEST_SUITE_P(
    Details, FrontendLogTest,
    ::testing::Values(
        ReportCase{"FieldsAsAnArray", R"({"target":"Sub:Burn","event":"e","fields":[1,2]})", "INFO [Sub:Burn] event=e"},
        ReportCase{"FieldsAsAString", R"({"target":"Sub:Burn","event":"e","fields":"status=ok"})",
                   "INFO [Sub:Burn] event=e"},
        ReportCase{"FieldsNull", R"({"target":"Sub:Burn","event":"e","fields":null})", "INFO [Sub:Burn] event=e"},
        ReportCase{"NoAllowedMember", R"({"target":"Sub:Burn","event":"e","fields":{"path":"/x","Status":"a"}})",
                   "INFO [Sub:Burn] event=e"},
        ReportCase{"AllowedMembersHoldContainers",
                   R"({"target":"Sub:Burn","event":"e","fields":{"status":[1],"model":{"a":1}}})",
                   "INFO [Sub:Burn] event=e"},
        ReportCase{"NameOrder", R"({"target":"Sub:Burn","event":"e","fields":{"version":"1","arch":"x64"}})",
                   "INFO [Sub:Burn] event=e arch=x64 version=1"},
        ReportCase{"EveryAllowedName",
                   R"({"target":"Sub:Burn","event":"e","fields":{"version":1,"task_type":2,"task_id":3,"status":4,
                       "provider":5,"platform":6,"model":7,"exit_code":8,"error_code":9,"capability":10,"binary":11,
                       "arch":12,"extra":13}})",
                   "INFO [Sub:Burn] event=e arch=12 binary=11 capability=10 error_code=9 exit_code=8 model=7 "
                   "platform=6 provider=5 status=4 task_id=3 task_type=2 version=1"},
        ReportCase{"NumbersAndFlags",
                   R"({"target":"Sub:Burn","event":"e","fields":{"exit_code":-3,"status":2.5,"version":3.0,
                       "binary":true,"arch":18446744073709551615,"model":1e300,"platform":false}})",
                   "INFO [Sub:Burn] event=e arch=18446744073709551615 binary=true exit_code=-3 model=1e300 "
                   "platform=false status=2.5 version=3.0"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::system
