// The vexorant executable in headless mode, end to end: start-up, calls, log file, database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vexorant::test_support::HeadlessSession;
using vexorant::test_support::TempDir;

TEST(HeadlessE2eTest, AnswersCallsAndLeavesTheLogAndTheDatabase) {
  TempDir home;
  HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send_line(R"({"id": 1, "cmd": "greet", "args": {"name": "Ada"}})"),
            (nlohmann::json{{"id", 1}, {"ok", true}, {"value", "Hello, Ada! You've been greeted from C++!"}}));
  EXPECT_EQ(app.send_line("this is not json"),
            (nlohmann::json{{"id", nullptr}, {"ok", false}, {"error", "invalid JSON line"}}));
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  const fs::path data = home.path() / "app.vexorant.desktop";
  std::vector<std::string> file_lines;
  for (const auto& entry : fs::directory_iterator(data / "logs")) {
    EXPECT_EQ(entry.path().filename().string().rfind("vexorant.log.", 0), 0u);
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) file_lines.push_back(line);
  }
  const std::vector<std::string> expected_start = {
      "[App:Logger] Logger initialized successfully",   "[App:Logger] Log directory: [PATH]",
      "[App:Logger] Using local-date log file: [PATH]", "[App:Logger] Using default log configuration",
      "[App:Logger] Production logging: concise mode",  "[System:Binary] app_start platform=linux arch=",
  };
  ASSERT_GE(file_lines.size(), expected_start.size());
  for (std::size_t i = 0; i < expected_start.size(); ++i) {
    EXPECT_NE(file_lines[i].find("  INFO " + expected_start[i]), std::string::npos) << file_lines[i];
  }
  EXPECT_NE(file_lines[5].find("version=0.8.10 (tid:1)"), std::string::npos) << file_lines[5];
  EXPECT_TRUE(fs::is_regular_file(data / "vexorant.db"));
}

TEST(HeadlessE2eTest, StartupFailsWhenTheLogFolderCannotBeCreated) {
  TempDir home;
  // A plain file where the data folder should be: nothing can be created below it.
  std::ofstream(home.path() / "app.vexorant.desktop") << "in the way";
  HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.finish(), 101);
  EXPECT_TRUE(app.events().empty());
  EXPECT_NE(app.stderr_text().find("error while running the application: "), std::string::npos) << app.stderr_text();
}

}  // namespace
