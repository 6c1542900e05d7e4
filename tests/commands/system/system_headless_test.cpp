// The system-service commands as the page calls them, through `vexorant --headless`: its
// access check, router and the desktop opener it registers at start-up. Stand-in xdg-open
// and gdbus programs first on PATH record what the opener hands over.
//
// The session hands back each answer as a parsed JSON value, so member order is checked
// by the writer tests; here the values and their number kinds (50.0 against 50) must match
// exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/identity.hpp"
#include "fakes/scoped_env.hpp"
#include "shell/desktop_opener.hpp"
#include "support/file_text.hpp"
#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::system {
namespace {

namespace fs = std::filesystem;

// A single test runs the built program over a temporary home, sends it one command after another
// and compares the answers, then ends the session and reads what it left on disk. install_recorder
// writes a small shell script under the name of a desktop program, which appends its name and
// arguments to a file called "calls" beside it. The scripts and PATH must be ready before the
// session starts, because the program takes its environment at launch. The helpers below build the
// expected answers as the same compact JSON text.
void install_recorder(const fs::path& bin, const std::string& name) {
  const fs::path script = bin / name;
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"${0##*/}\" >> \"${0%/*}/calls\"\n"
                        << "printf ' [%s]' \"$@\" >> \"${0%/*}/calls\"\nprintf '\\n' >> \"${0%/*}/calls\"\n";
  ::chmod(script.c_str(), 0755);
}

// An answer without its id, as compact text with members in name order.
std::string answer_text(nlohmann::json line) {
  line.erase("id");
  return line.dump();
}

// Parsing and dumping the expected text gives it the same member order and number form as the
// answer: 50.0 stays 50.0 and does not equal 50. The outer "ok" tells that the command ran; it is
// true even when the envelope inside says "success":false.
std::string ok(std::string_view envelope) {
  return nlohmann::json{{"ok", true}, {"value", nlohmann::json::parse(envelope)}}.dump();
}

// The form for arguments that cannot be read: a bare error text and no envelope.
std::string rejected(std::string_view error) { return nlohmann::json{{"ok", false}, {"error", error}}.dump(); }

TEST(SystemHeadlessTest, SystemCommandsThroughTheHost) {
  test_support::TempDir home;
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  install_recorder(bin, "xdg-open");
  install_recorder(bin, "gdbus");
  const fs::path work = home.path() / "work";
  // The video gets a directory apart from the scripts, and its path is searched for in the log at
  // the end.
  fs::create_directories(work);
  // The blank in the name makes the percent-encoding of the file URI matter.
  const fs::path video = work / "my clip.mp4";
  std::ofstream(video) << "x";

  fakes::ScopedEnv env;
  const char* path = std::getenv("PATH");
  env.set("PATH", bin.string() + ":" + (path != nullptr ? path : ""));
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  // Stops here if the program did not start, since nothing below could be answered.
  ASSERT_TRUE(app.started());

  const std::string success = ok(R"({"success":true,"data":null,"error":null})");
  EXPECT_EQ(answer_text(app.call("open_file", {{"path", video.string()}})), success);
  EXPECT_EQ(answer_text(app.call("reveal_item_in_dir", {{"path", video.string()}})), success);
  // A missing file is a failure inside the envelope, and it must add no line to the recorded
  // calls.
  EXPECT_EQ(
      answer_text(app.call("open_file", {{"path", (work / "gone.mp4").string()}})),
      ok(R"({"success":false,"data":null,"error":{"code":"FILE_NOT_FOUND","message":"File does not exist","details":null}})"));
  EXPECT_EQ(answer_text(app.call("open_external_url", {{"url", " https://console.groq.com/keys "}})), success);
  EXPECT_EQ(
      answer_text(app.call("open_external_url", {{"url", "https://console.groq.com.evil.example"}})),
      ok(R"({"success":false,"data":null,"error":{"code":"INVALID_EXTERNAL_URL","message":"Unsupported external URL","details":null}})"));
  // A value of the wrong type is turned away with its argument and command named.
  EXPECT_EQ(answer_text(app.call("open_file", {{"path", 7}})),
            rejected("invalid args `path` for command `open_file`: invalid type: integer `7`, expected a string"));

  // The path field is sent on purpose: the log checks at the end expect exit_code and status in
  // the line, but the path nowhere.
  EXPECT_EQ(answer_text(app.call("log_frontend_event",
                                 {{"event",
                                   {{"target", "Sub:Burn"},
                                    {"event", "render_failed"},
                                    {"level", "ERROR"},
                                    {"fields", {{"status", "failed"}, {"exit_code", 1}, {"path", video.string()}}}}}})),
            success);
  EXPECT_EQ(answer_text(app.call("log_frontend_event", {{"event", {{"event", "e"}}}})),
            rejected("invalid args `event` for command `log_frontend_event`: missing field `target`"));

  const std::string system_settings =
      ok(R"({"success":true,"data":{"general":{"theme":{"mode":"system"}}},"error":null})");
  EXPECT_EQ(answer_text(app.call("get_settings")), system_settings);
  EXPECT_EQ(answer_text(app.call("update_settings", {{"settings", {{"general", {{"theme", {{"mode", "dark"}}}}}}}})),
            success);
  // "general" is present but empty, so the error names the inner field that is missing.
  EXPECT_EQ(answer_text(app.call("update_settings", {{"settings", {{"general", nlohmann::json::object()}}}})),
            rejected("invalid args `settings` for command `update_settings`: missing field `theme`"));
  // Still "system" after the accepted update to dark.
  EXPECT_EQ(answer_text(app.call("get_settings")), system_settings);
  EXPECT_EQ(answer_text(app.call("get_system_info")),
            ok(R"({"success":true,"data":{"arch":")" + std::string(config::kArch) +
               R"(","platform":"linux","version":"0.8.10"},"error":null})"));
  EXPECT_EQ(
      answer_text(app.call("get_app_version_info")),
      ok(R"({"success":true,"data":{"version":"0.8.10","build_stamp":null,"display_version":"0.8.10"},"error":null})"));
  EXPECT_EQ(answer_text(app.call("cancel_task", {{"taskId", "t-1"}})), success);

  // Kept as JSON and not compared at once, because its two times come from the real clock and
  // differ from run to run.
  nlohmann::json status = app.call("get_task_status", {{"taskId", "t-1"}});
  const nlohmann::json times = {status["value"]["data"]["created_at"], status["value"]["data"]["updated_at"]};
  for (const auto& time : times) {
    ASSERT_TRUE(time.is_string()) << status.dump();
    // The fraction may be absent or have 3, 6 or 9 digits, and the offset is always +00:00.
    EXPECT_TRUE(std::regex_match(time.get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << time;
  }
  // Comparing as text works here because the fields have fixed widths and '+' sorts before '.' and
  // before the digits. So 20.120+00:00 comes before 20.120005+00:00, as it does in time.
  EXPECT_LE(times[0].get<std::string>(), times[1].get<std::string>());
  // With the times removed, the rest of the status is fixed and can be compared exactly.
  status["value"]["data"].erase("created_at");
  status["value"]["data"].erase("updated_at");
  EXPECT_EQ(
      answer_text(status),
      ok(R"({"success":true,"data":{"task_id":"t-1","task_type":"media","status":"running","progress":50.0,"message":"Processing..."},"error":null})"));
  // The session has to end, with exit code 0, before the recorded calls and the logs are read.
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  // The opener handed over percent-encoded file URIs and the trimmed link, nothing else.
  EXPECT_EQ(test_support::file_text(bin / "calls"),
            "xdg-open [" + shell::file_uri(video) + "]\n" +
                "gdbus [call] [--session] [--dest] [org.freedesktop.FileManager1] [--object-path] "
                "[/org/freedesktop/FileManager1] [--method] [org.freedesktop.FileManager1.ShowItems] [['" +
                shell::file_uri(video) + "']] [\"\"]\n" + "xdg-open [https://console.groq.com/keys]\n");

  // The day's log: the file and link lines and the page's report, without paths or links;
  // the settings line is below the default level.
  std::string log;
  // Reads whatever files the directory holds, so the test does not depend on how a log is named.
  for (const auto& entry : fs::directory_iterator(home.path() / "app.vexorant.desktop" / "logs")) {
    log += test_support::file_text(entry.path());
  }
  // Each text is searched for separately, so time stamps around it and the order of the lines do
  // not matter. The fields of the page's report appear in name order, not in the order they were
  // sent.
  for (const std::string line : {"INFO [File:Open] Opening file: [PATH]", "INFO [File:Reveal] Revealing file: [PATH]",
                                 "WARN [Link:Open] Blocked unsupported external URL",
                                 "ERROR [Sub:Burn] event=render_failed exit_code=1 status=failed"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("[Settings]"), std::string::npos);
  EXPECT_EQ(log.find(work.string()), std::string::npos);
  EXPECT_EQ(log.find("groq"), std::string::npos);
}

}  // namespace
}  // namespace vexorant::commands::system
