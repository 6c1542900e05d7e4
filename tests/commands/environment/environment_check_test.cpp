// The environment report over stand-in tools: small scripts that answer "-version" the way
// a tool might, and count how often they ran.
#include "commands/environment/environment_check.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "json/io.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::environment {
namespace {

namespace fs = std::filesystem;

class EnvironmentCheckTest : public ::testing::Test {
 protected:
  // A tool that appends a line to the run log, prints `output` and exits with `code`.
  fs::path tool(const std::string& name, const std::string& output, int code) {
    const fs::path path = dir.path() / name;
    // The run is logged before anything is printed, so a tool that exits with an error is counted
    // too. printf with '%s' prints the output as it is and adds no newline. The output stands in
    // single quotes and so must not contain one. The stream closes at the end of the statement, so
    // the script is whole before it is started.
    std::ofstream(path) << "#!/bin/sh\necho " << name << " >> '" << runs().string() << "'\nprintf '%s' '" << output
                        << "'\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  fs::path runs() const { return dir.path() / "runs.log"; }
  // Each start adds one line. If no tool has run, the log does not exist, the first read fails and
  // the count is 0.
  int run_count() const {
    std::ifstream in(runs());
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  SidecarResolver resolver() {
    // Looks the name up in the map at each call, not when the resolver is made, so a test can add
    // a tool after its checker exists. It holds a pointer to the fixture and must not outlive it.
    return [this](std::string_view name) -> std::optional<fs::path> {
      auto it = tools.find(std::string(name));
      return it == tools.end() ? std::nullopt : std::optional(it->second);
    };
  }

  test_support::TempDir dir;
  std::map<std::string, fs::path> tools;
};

TEST_F(EnvironmentCheckTest, OutcomesOfOneTool) {
  const fs::path not_executable = dir.path() / "plain";
  std::ofstream(not_executable) << "no";
  struct Case {
    std::optional<fs::path> path;
    std::string status;
  };
  // The version is the third word: "ffprobe version 7.1 built" gives "7.1". With fewer words the
  // tool still counts as installed, with version "unknown". A failing exit code outweighs a
  // readable version, but the path is still reported.
  const Case cases[] = {
      {std::nullopt, R"({"installed":false,"version":null,"path":null,"error":"Bundled FFprobe not found"})"},
      {tool("a", "ffprobe version 7.1 built with gcc\nmore", 0),
       R"({"installed":true,"version":"7.1","path":")" + (dir.path() / "a").string() + R"(","error":null})"},
      {tool("b", "", 0),
       R"({"installed":true,"version":"unknown","path":")" + (dir.path() / "b").string() + R"(","error":null})"},
      {tool("c", "two words", 0),
       R"({"installed":true,"version":"unknown","path":")" + (dir.path() / "c").string() + R"(","error":null})"},
      {tool("d", "ffprobe version 7.1", 1), R"({"installed":false,"version":null,"path":")" +
                                                (dir.path() / "d").string() + R"(","error":"Execution failed"})"},
  };
  for (const Case& c : cases) {
    tools.clear();
    if (c.path) tools["ffprobe"] = *c.path;
    // Comparing the written JSON checks the field names, their order and the nulls in one go.
    EXPECT_EQ(json::write_text(check_sidecar_version("ffprobe", "FFprobe", resolver())), c.status);
  }
  // The resolver finds this file, but it has no execute permission, so it fails at the start and
  // not on its exit code.
  tools["ffprobe"] = not_executable;
  const auto status = check_sidecar_version("ffprobe", "FFprobe", resolver());
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.path, not_executable.string());
  // Only the beginning is compared, as the rest gives the reason for the failure.
  EXPECT_TRUE(status.error->starts_with("Unable to execute: ")) << *status.error;
}

TEST_F(EnvironmentCheckTest, TheReportIsKeptUntilAForcedCheck) {
  tools["ffprobe"] = tool("ffprobe", "ffprobe version 6.0 x", 0);
  EnvironmentChecker checker(resolver());
  const auto first = checker.check(false);
  EXPECT_EQ(first.ffmpeg.error, "Bundled FFmpeg not found");
  EXPECT_EQ(first.ffprobe.version, "6.0");
  // Only ffprobe exists so far, so one run is one full check. The report is kept although ffmpeg
  // was missing from it.
  EXPECT_EQ(run_count(), 1);

  // ffmpeg put in place later is not seen without force.
  tools["ffmpeg"] = tool("ffmpeg", "ffmpeg version 6.1 y", 0);
  EXPECT_EQ(checker.check(false), first);
  EXPECT_EQ(run_count(), 1);
  const auto forced = checker.check(true);
  EXPECT_EQ(forced.ffmpeg.version, "6.1");
  // The forced check runs both tools: 1 + 2 = 3.
  EXPECT_EQ(run_count(), 3);
  // The forced report replaces the kept one, so a plain check now returns it too.
  EXPECT_EQ(checker.check(false), forced);
}

TEST_F(EnvironmentCheckTest, ConcurrentFirstCallsRunTheToolsOnce) {
  tools["ffmpeg"] = tool("ffmpeg", "ffmpeg version 1 a", 0);
  tools["ffprobe"] = tool("ffprobe", "ffprobe version 1 b", 0);
  EnvironmentChecker checker(resolver());
  // Declared after the checker, so it is destroyed first. A future from std::async waits for its
  // call when destroyed, and no call can outlive the checker even if the test stops early.
  std::vector<std::future<model::EnvironmentStatus>> calls;
  // The async policy forces real threads. The default one may put a call off until get(), and the
  // calls would then run one after another.
  for (int i = 0; i < 6; ++i) calls.push_back(std::async(std::launch::async, [&] { return checker.check(false); }));
  const auto expected = calls.front().get();
  // Starts at 1 because get() may be called only once on a future and the first has been used.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), expected);
  // One run for each of the two tools; six separate checks would have made 12.
  EXPECT_EQ(run_count(), 2);
}

}  // namespace
}  // namespace vexorant::commands::environment
