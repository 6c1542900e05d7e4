// The environment report through `vexorant --headless`, over the program's own checked
// media tools.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::environment {
namespace {

TEST(EnvironmentHeadlessTest, BothToolsAreFoundAndReportTheirVersion) {
  test_support::TempDir home;
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  const nlohmann::json report = app.call("check_environment");
  // A null force is accepted like a missing one, and the answer below must equal the first report.
  const nlohmann::json again = app.call("check_environment", {{"force", nullptr}});
  const nlohmann::json malformed = app.call("check_environment", {{"force", "yes"}});
  // The session is ended before the answers are looked at, so a bad exit is reported first,
  // together with the program's error output.
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  ASSERT_EQ(report.value("ok", false), true) << report.dump();
  const auto binaries = std::filesystem::path(VEXORANT_BINARY).parent_path() / "binaries";
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    const nlohmann::json& status = report["value"]["data"][tool];
    EXPECT_EQ(status["installed"], true) << report.dump();
    EXPECT_EQ(status["error"], nullptr);
    EXPECT_TRUE(status["version"].is_string());
    // The tools must come from the "binaries" folder beside the program, not from somewhere on the
    // search path.
    EXPECT_EQ(std::filesystem::path(status["path"].get<std::string>()).parent_path(), binaries);
  }
  EXPECT_EQ(again["value"], report["value"]);
  // The default is the opposite of what is expected, so an answer without "ok" fails here, as it
  // does in the check of the first report.
  EXPECT_EQ(malformed.value("ok", true), false);
}

}  // namespace
}  // namespace vexorant::commands::environment
