// The vexorant executable in headless mode, end to end: start-up, calls, log file, database.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/process.hpp"

namespace {

namespace fs = std::filesystem;

struct HeadlessRun {
  std::vector<nlohmann::json> lines;
  std::string stderr_text;
  int exit_code = -1;
};

class HeadlessE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vexorant-e2e-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Feeds `input` to `vexorant --headless` with the data folder under the test's folder.
  HeadlessRun run(const std::string& input) {
    const fs::path input_file = root_ / "input.jsonl";
    std::ofstream(input_file) << input;
    const std::string script = "XDG_DATA_HOME=\"$1\" exec \"$2\" --headless < \"$3\"";
    auto result = vexorant::runtime::run_process(
        {.program = "/bin/sh", .args = {"-c", script, "sh", root_.string(), VEXORANT_BINARY, input_file.string()}});
    HeadlessRun out;
    if (!result) {
      ADD_FAILURE() << result.error();
      return out;
    }
    std::istringstream lines(result->stdout_text);
    for (std::string line; std::getline(lines, line);) {
      out.lines.push_back(nlohmann::json::parse(line));
    }
    out.stderr_text = result->stderr_text;
    out.exit_code = result->exit_code.value_or(-1);
    return out;
  }

  fs::path data_dir() const { return root_ / "app.vexorant.desktop"; }

  fs::path root_;
};

TEST_F(HeadlessE2eTest, AnswersCallsAndLeavesTheLogAndTheDatabase) {
  const auto run_result = run("{\"id\": 1, \"cmd\": \"greet\", \"args\": {\"name\": \"Ada\"}}\nthis is not json\n");
  ASSERT_EQ(run_result.exit_code, 0) << run_result.stderr_text;

  std::vector<nlohmann::json> answers;
  for (const auto& line : run_result.lines) {
    if (line.contains("ok")) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (nlohmann::json{{"id", 1}, {"ok", true}, {"value", "Hello, Ada! You've been greeted from C++!"}}));
  EXPECT_EQ(answers[1], (nlohmann::json{{"id", nullptr}, {"ok", false}, {"error", "invalid JSON line"}}));

  const fs::path logs = data_dir() / "logs";
  ASSERT_TRUE(fs::is_directory(logs));
  std::vector<std::string> file_lines;
  for (const auto& entry : fs::directory_iterator(logs)) {
    EXPECT_EQ(entry.path().filename().string().rfind("vexorant.log.", 0), 0u);
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) file_lines.push_back(line);
  }
  const std::vector<std::string> expected_start = {
      "[App:Logger] Logger initialized successfully",
      "[App:Logger] Log directory: [PATH]",
      "[App:Logger] Using local-date log file: [PATH]",
      "[App:Logger] Using default log configuration",
      "[App:Logger] Production logging: concise mode",
      "[System:Binary] app_start platform=linux arch=",
  };
  ASSERT_GE(file_lines.size(), expected_start.size());
  for (std::size_t i = 0; i < expected_start.size(); ++i) {
    EXPECT_NE(file_lines[i].find("  INFO " + expected_start[i]), std::string::npos) << file_lines[i];
  }
  EXPECT_NE(file_lines[5].find("version=0.8.10 (tid:1)"), std::string::npos) << file_lines[5];
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "vexorant.db"));
}

TEST_F(HeadlessE2eTest, StartupFailsWhenTheLogFolderCannotBeCreated) {
  // A plain file where the data folder should be: nothing can be created below it.
  std::ofstream(data_dir()) << "in the way";
  const auto run_result = run("{\"id\": 1, \"cmd\": \"greet\", \"args\": {\"name\": \"Ada\"}}\n");
  EXPECT_EQ(run_result.exit_code, 101);
  EXPECT_TRUE(run_result.lines.empty());
  EXPECT_NE(run_result.stderr_text.find("error while running the application: "), std::string::npos)
      << run_result.stderr_text;
}

}  // namespace
