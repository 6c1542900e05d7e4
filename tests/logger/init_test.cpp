// The process-wide logger: its once-only start, the call API through it, the page emitter
// that comes with the start and the lines written at normal process exit. Each test starts
// logging in a process of its own.
#include "logger/init.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "logger/log.hpp"
#include "logger/log_test_support.hpp"

namespace vexorant::logger {
namespace {

using testing::read_lines;
using testing::TempDir;

// What follows the time in each line of the folder's daily files, oldest file first (a run may
// cross midnight).
std::vector<std::string> line_bodies(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> bodies;
  for (const std::filesystem::path& file : files) {
    for (const std::string& line : read_lines(file)) {
      bodies.push_back(line.substr(26));
    }
  }
  return bodies;
}

TEST(InitLoggerTest, StartsOnceAndServesTheCallApi) {
  TempDir dir;
  ::unsetenv("VEXORANT_LOG");
  EXPECT_FALSE(enabled(Level::error, "vexorant::database"));
  info("vexorant::database", "before logging started");

  // The page sink comes with the start, so it sees the start lines as the file does.
  std::vector<std::string> page;
  ASSERT_TRUE(
      init_logger(dir.path(), nullptr, [&](const UiLogRecord& record) { page.push_back(record.message); }).has_value());

  info("vexorant::database", {text("provider", "groq")}, "Saved");
  info("vexorant_lib::http", "http info");
  warn("vexorant_lib::http", {value("status", 503)}, "http warn {}", "retry");
  debug("vexorant::database", "database debug");
  EXPECT_FALSE(enabled(Level::debug, "vexorant::database"));
  EXPECT_FALSE(enabled(Level::info, "vexorant_lib::http"));
  EXPECT_TRUE(enabled(Level::warn, "vexorant_lib::http"));

  auto second = init_logger(dir.path() / "elsewhere", nullptr);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Failed to set log guard");
  error("vexorant::database", "still the first logger");
  flush_logger();

  EXPECT_EQ(line_bodies(dir.path()), (std::vector<std::string>{
                                         " INFO [App:Logger] Logger initialized successfully (tid:1)",
                                         " INFO [App:Logger] Log directory: [PATH] (tid:1)",
                                         " INFO [App:Logger] Using local-date log file: [PATH] (tid:1)",
                                         " INFO [App:Logger] Using default log configuration (tid:1)",
                                         " INFO [App:Logger] Production logging: concise mode (tid:1)",
                                         R"( INFO Saved provider="groq" (tid:1))",
                                         " WARN http warn retry status=503 (tid:1)",
                                         "ERROR still the first logger (tid:1)",
                                     }));
  EXPECT_EQ(page, (std::vector<std::string>{
                      "[App:Logger] Logger initialized successfully", "[App:Logger] Log directory: [PATH]",
                      "[App:Logger] Using local-date log file: [PATH]", "[App:Logger] Using default log configuration",
                      "[App:Logger] Production logging: concise mode", R"(Saved provider="groq")",
                      "http warn retry status=503", "still the first logger"}));

  shutdown_logger();
  error("vexorant::database", "after shutdown");
  EXPECT_FALSE(enabled(Level::error, "vexorant::database"));
  EXPECT_EQ(line_bodies(dir.path()).size(), 8u);
}

// The child starts logging, queues many lines and leaves through exit() without shutting the
// logger down; every line must still reach the file.
TEST(InitLoggerDeathTest, QueuedLinesAreWrittenAtNormalExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the top, so it learns the parent's folder by name.
  constexpr const char* kDirVariable = "VEXORANT_LOGGER_EXIT_TEST_DIR";
  std::optional<TempDir> own;
  std::filesystem::path dir;
  if (const char* inherited = std::getenv(kDirVariable)) {
    dir = inherited;
  } else {
    dir = own.emplace().path();
    ::setenv(kDirVariable, dir.c_str(), 1);
  }
  constexpr int kLines = 20'000;
  EXPECT_EXIT(
      {
        ::setenv("VEXORANT_LOG", "vexorant_lib=debug", 1);
        if (!init_logger(dir, nullptr)) {
          std::exit(2);
        }
        for (int i = 0; i < kLines; ++i) {
          debug("vexorant_lib::database", {value("n", i)}, "queued");
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kDirVariable);
  const std::vector<std::string> bodies = line_bodies(dir);
  ASSERT_EQ(bodies.size(), 5u + kLines);
  EXPECT_EQ(bodies[3], " INFO [App:Logger] Using log filter from VEXORANT_LOG: vexorant_lib=debug (tid:1)");
  EXPECT_EQ(bodies.back(), "DEBUG queued n=19999 (tid:1)");
}

}  // namespace
}  // namespace vexorant::logger
