// The app, OS and path services as the page calls them.
#include "desktop/info_services.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace vexorant::desktop {
namespace {

using nlohmann::json;

// Passed to every call, so the expected names, version and folders below repeat these values:
// appData is app_data_dir itself, and appLog is that path with /logs added. No case asks for
// shell_version.
const AppInfo kInfo{.name = "Vexorant",
                    .version = "0.8.10",
                    .identifier = "app.vexorant.desktop",
                    .shell_version = "webkitgtk-2.0.0",
                    .app_data_dir = "/data/app.vexorant.desktop"};

struct InfoCase {
  std::string name;
  std::string service;
  std::string command;
  // A case written with {} passes a JSON null here, while json::object() passes an empty object.
  json args;
  // The answer's JSON text, or the rejection text when `rejected`.
  std::string answer;
  // Last and with a default, so only the three cases that expect a rejection need to name it.
  bool rejected = false;
  TEST_CASE_PRINTS_NAME(InfoCase, command)
};

class InfoServicesTest : public ::testing::TestWithParam<InfoCase> {
 protected:
  // Pins the environment so that the answers don't depend on the machine. XDG_DATA_HOME leads to
  // /xdg/data/fonts, and with XDG_CACHE_HOME unset the cache folder falls back to .cache below
  // HOME.
  void SetUp() override {
    setenv("HOME", "/home/ada", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    unsetenv("XDG_CACHE_HOME");
    setenv("LANG", "de_CH.UTF-8", 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are removed to let de_CH.UTF-8
    // decide; the page gets it as de-CH.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
};

TEST_P(InfoServicesTest, AnswersAsThePageExpects) {
  const InfoCase& c = GetParam();
  const auto answer = answer_info_command(c.service, c.command, c.args, kInfo);
  // The result has two layers: the outer one is empty when the command is not taken, the inner one
  // holds either the answer or an error. The outer one must be checked before it is dereferenced.
  ASSERT_TRUE(answer.has_value()) << "not taken";
  if (c.rejected) {
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), c.answer);
  } else {
    ASSERT_TRUE(*answer) << answer->error();
    // The text is JSON, so a string answer keeps its quotes and a boolean is the bare word false.
    // Rejections are compared as plain text without quotes.
    EXPECT_EQ((*answer)->text, c.answer);
  }
}

// Paths are folded as text, without such folders existing: x/../y below the cache folder ends in
// /y, and /a, b/../c and d.srt join to /a/c/d.srt. The extension comes back without its dot, while
// basename is given .mp4 with it.
INSTANTIATE_TEST_SUITE_P(
    Commands, InfoServicesTest,
    ::testing::Values(
        InfoCase{"AppName", "app", "name", {}, R"("Vexorant")"},
        InfoCase{"AppVersion", "app", "version", {}, R"("0.8.10")"},
        InfoCase{"AppIdentifier", "app", "identifier", {}, R"("app.vexorant.desktop")"},
        InfoCase{"OsPlatform", "os", "platform", {}, R"("linux")"},
        InfoCase{"OsFamily", "os", "family", {}, R"("unix")"},
        InfoCase{"OsExeExtension", "os", "exe_extension", {}, R"("")"},
        InfoCase{"OsLocale", "os", "locale", {}, R"("de-CH")"},
        InfoCase{"AppDataFolder",
                 "path",
                 "resolve_directory",
                 {{"directory", "appData"}},
                 R"("/data/app.vexorant.desktop")"},
        InfoCase{"AppLogFolder",
                 "path",
                 "resolve_directory",
                 {{"directory", "appLog"}},
                 R"("/data/app.vexorant.desktop/logs")"},
        InfoCase{"FontFolder", "path", "resolve_directory", {{"directory", "font"}}, R"("/xdg/data/fonts")"},
        InfoCase{"CacheBelowHome",
                 "path",
                 "resolve_directory",
                 {{"directory", "appCache"}, {"path", "x/../y"}},
                 R"("/home/ada/.cache/app.vexorant.desktop/y")"},
        InfoCase{
            "UnknownFolder", "path", "resolve_directory", {{"directory", "secrets"}}, "unknown path: secrets", true},
        InfoCase{"Join", "path", "join", {{"paths", {"/a", "b/../c", "d.srt"}}}, R"("/a/c/d.srt")"},
        InfoCase{"Basename", "path", "basename", {{"path", "/a/movie.mp4"}, {"ext", ".mp4"}}, R"("movie")"},
        InfoCase{"Extname", "path", "extname", {{"path", "/a/movie.mp4"}}, R"("mp4")"},
        InfoCase{"NoExtname", "path", "extname", {{"path", "/a/README"}}, "path has no extension", true},
        InfoCase{"Dirname", "path", "dirname", {{"path", "/a/b/c.txt"}}, R"("/a/b")"},
        InfoCase{"IsAbsolute", "path", "is_absolute", {{"path", "a/b"}}, "false"},
        InfoCase{"MissingPath", "path", "normalize", json::object(), R"(missing text argument "path")", true}),
    test_support::CaseName{});

// Not taken differs from rejected: the outer optional is empty, so there is no error text to
// compare. This holds for an unknown service and also for single commands of os and app, whose
// other commands are answered above.
TEST(InfoServicesTest, TheHostNameAndOtherServicesAreNotTaken) {
  EXPECT_FALSE(answer_info_command("os", "hostname", json::object(), kInfo).has_value());
  EXPECT_FALSE(answer_info_command("window", "title", json::object(), kInfo).has_value());
  EXPECT_FALSE(answer_info_command("app", "app_hide", json::object(), kInfo).has_value());
}

}  // namespace
}  // namespace vexorant::desktop
