// The vexorant executable in headless mode, end to end: start-up, calls, input lines that
// are no call, log file and page log events, database, the start after a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vexorant::test_support::HeadlessSession;
using vexorant::test_support::TempDir;

const std::vector<std::string> kStartLines = {
    "[App:Logger] Logger initialized successfully",   "[App:Logger] Log directory: [PATH]",
    "[App:Logger] Using local-date log file: [PATH]", "[App:Logger] Using default log configuration",
    "[App:Logger] Production logging: concise mode",  "[System:Binary] app_start platform=linux arch=",
};

constexpr std::size_t kLineLimit = std::size_t{64} << 20;

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Column (from 1) of the last occurrence of `needle` in a one-line text.
std::size_t column_of_last(const std::string& line, std::string_view needle) { return line.rfind(needle) + 1; }

TEST(HeadlessE2eTest, AnswersCallsAndLeavesTheLogAndTheDatabase) {
  TempDir home;
  HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send_line(R"({"id": 1, "cmd": "greet", "args": {"name": "Ada"}})"),
            (nlohmann::json{{"id", 1}, {"ok", true}, {"value", "Hello, Ada! You've been greeted from C++!"}}));
  EXPECT_EQ(app.send_line("this is not json"),
            (nlohmann::json{
                {"id", nullptr}, {"ok", false}, {"error", "invalid JSON line: expected ident at line 1 column 2"}}));
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  const fs::path data = home.path() / "app.vexorant.desktop";
  std::vector<std::string> file_lines;
  for (const auto& entry : fs::directory_iterator(data / "logs")) {
    EXPECT_EQ(entry.path().filename().string().rfind("vexorant.log.", 0), 0u);
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) file_lines.push_back(line);
  }
  const std::vector<std::string>& expected_start = kStartLines;
  ASSERT_GE(file_lines.size(), expected_start.size());
  for (std::size_t i = 0; i < expected_start.size(); ++i) {
    EXPECT_NE(file_lines[i].find("  INFO " + expected_start[i]), std::string::npos) << file_lines[i];
  }
  EXPECT_NE(file_lines[5].find("version=0.8.10 (tid:1)"), std::string::npos) << file_lines[5];
  EXPECT_TRUE(fs::is_regular_file(data / "vexorant.db"));
}

// The page sink is there from the logger's first line on: the start lines and the start-up
// line reach the page as the first "log:message" events, as they open the log file.
TEST(HeadlessE2eTest, TheFirstPageLogEventsAreTheStartLines) {
  TempDir home;
  HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.call("greet", {{"name", "Ada"}}).value("ok", false), true);
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  std::vector<nlohmann::json> log_events;
  for (const nlohmann::json& event : app.events()) {
    if (event["event"] == "log:message") log_events.push_back(event["payload"]);
  }
  ASSERT_GE(log_events.size(), kStartLines.size());
  for (std::size_t i = 0; i < kStartLines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log_events[i]["level"], "INFO");
    EXPECT_EQ(log_events[i]["message"].get<std::string>().rfind(kStartLines[i], 0), 0u) << log_events[i].dump();
  }
  EXPECT_NE(log_events[5]["message"].get<std::string>().find("version=0.8.10"), std::string::npos);
}

// Input lines that are no call the host can take, each with the one answer it gets. After
// each of them the host still answers a call.
TEST(HeadlessE2eTest, EveryFaultyLineGetsOneAnswerAndTheHostGoesOn) {
  struct Case {
    std::string name;
    std::string line;
    nlohmann::json answer;
  };
  auto refused = [](const nlohmann::json& id, const std::string& error) {
    return nlohmann::json{{"id", id}, {"ok", false}, {"error", error}};
  };
  auto greeted = [](const nlohmann::json& id, const std::string& name) {
    return nlohmann::json{{"id", id}, {"ok", true}, {"value", "Hello, " + name + "! You've been greeted from C++!"}};
  };
  auto too_deep = [](std::size_t column) {
    return "invalid JSON line: recursion limit exceeded at line 1 column " + std::to_string(column);
  };
  std::vector<Case> cases;
  {
    // The root and the arguments are two levels, so a name may hold 126 more; the 127th
    // bracket inside the arguments, or the 128th beside them, is one level too deep.
    const std::string inside = R"({"id":1,"cmd":"greet","args":{"name":)";
    cases.push_back({"DeepNestingInsideArgs", inside + repeated("[", 200'000) + repeated("]", 200'000) + "}}",
                     refused(1, too_deep(inside.size() + 127))});
    const std::string beside = R"({"id":2,"cmd":"greet","args":{"name":"Ada"},"pad":)";
    cases.push_back({"DeepNestingBesideArgs", beside + repeated("[", 200'000) + repeated("]", 200'000) + "}",
                     refused(2, too_deep(beside.size() + 128))});
    const std::string padded = R"({"id":3,"cmd":"greet","args":{"name":"Ada","pad":)";
    cases.push_back(
        {"DeepestNestingIsAccepted", padded + repeated("[", 126) + repeated("]", 126) + "}}", greeted(3, "Ada")});
    const std::string deeper = R"({"id":4,"cmd":"greet","args":{"name":"Ada","pad":)";
    cases.push_back({"OneLevelTooDeep", deeper + repeated("[", 127) + repeated("]", 127) + "}}",
                     refused(4, too_deep(deeper.size() + 127))});
  }
  {
    cases.push_back(
        {"NotJson", "this is not json", refused(nullptr, "invalid JSON line: expected ident at line 1 column 2")});
    const std::string cut = R"({"id":13,"cmd":"greet")";
    cases.push_back({"CutShort", cut,
                     refused(13, "invalid JSON line: EOF while parsing an object at line 1 column " +
                                          std::to_string(cut.size() + 1))});
    const std::string trailing = R"({"id":14,"cmd":"greet","args":{"name":"Ada"}} extra)";
    cases.push_back({"TrailingText", trailing,
                     refused(14, "invalid JSON line: trailing characters at line 1 column " +
                                          std::to_string(column_of_last(trailing, "extra")))});
    const std::string bad_byte = "{\"id\":15,\"cmd\":\"greet\",\"args\":{\"name\":\"\xff\"}}";
    cases.push_back({"InvalidUtf8", bad_byte,
                     refused(15, "invalid JSON line: invalid unicode code point at line 1 column " +
                                          std::to_string(column_of_last(bad_byte, "\xff")))});
    cases.push_back({"NoObject", "[1, 2]", refused(nullptr, "expected a JSON object")});
  }
  {
    const std::string call = R"({"id":16,"cmd":"greet","args":{"name":")";
    const std::string over = call + std::string(kLineLimit, 'a') + "\"}}";
    const std::string too_long = "invalid JSON line: longer than " + std::to_string(kLineLimit) + " bytes";
    cases.push_back({"LineOverTheLimit", over, refused(16, too_long)});
    cases.push_back({"AnotherLineOverTheLimit", over, refused(16, too_long)});
    const std::string id_past_the_limit = R"({"cmd":"greet","args":{"name":")" + std::string(kLineLimit, 'a') + R"("},"id":18})";
    cases.push_back({"IdPastTheLimit", id_past_the_limit, refused(nullptr, too_long)});
    std::string at_limit = R"({"id":17,"cmd":"greet","args":{"name":"Ada"}})";
    at_limit.resize(kLineLimit, ' ');
    cases.push_back({"LineAtTheLimit", at_limit, greeted(17, "Ada")});
  }

  TempDir home;
  HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app.send_line(c.line), c.answer);
    EXPECT_EQ(app.call("greet", {{"name", c.name}}).value("ok", false), true);
  }
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
}

// The peak resident size of a process, in bytes.
std::size_t peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A line within the byte limit that holds millions of one-byte values: the host counts them
// before it parses and refuses the line, instead of building a tree and a value of every
// member first (which cost about 900 MiB for a 16 MB line), and goes on.
TEST(HeadlessE2eTest, ALineOfMillionsOfTinyValuesIsRefusedWithinBoundedMemory) {
  constexpr std::size_t kValueLimit = std::size_t{1} << 20;
  constexpr std::size_t kMembers = std::size_t{8} << 20;
  const std::string head = R"({"id":20,"cmd":"greet","args":{"name":"Ada","pad":[)";
  std::string line = head;
  line.reserve(head.size() + 2 * kMembers + 3);
  for (std::size_t i = 0; i < kMembers; ++i) line += i == 0 ? "1" : ",1";
  line += "]}}";
  // Eleven tokens come first (brackets, member names and the values beside them); the
  // element that would be one too many is refused where it starts.
  const std::size_t refused_element = kValueLimit - 11;
  const std::size_t column = head.size() + 2 * refused_element + 1;

  TempDir home;
  HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.call("greet", {{"name", "before"}}).value("ok", false), true);
  const std::size_t before = peak_resident_bytes(app.pid());
  ASSERT_GT(before, 0U);
  EXPECT_EQ(
      app.send_line(line),
      (nlohmann::json{{"id", 20},
                      {"ok", false},
                      {"error", "invalid JSON line: too many values at line 1 column " + std::to_string(column)}}));
  EXPECT_LT(peak_resident_bytes(app.pid()) - before, std::size_t{200} << 20);
  EXPECT_EQ(app.call("greet", {{"name", "after"}}).value("ok", false), true);
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
}

// A name given twice in a call line: the host refuses it only in its own envelope, where
// it would leave the call or its answer ambiguous. Inside the arguments the command's
// readers decide: a repeated name counts with its last value, and the update options,
// whose reader refuses a repeated member, fail with the shell's argument error.
TEST(HeadlessE2eTest, RepeatedNamesAreRefusedInTheEnvelopeOnly) {
  struct Case {
    std::string name;
    std::string line;
    // The part of the answer that shows the outcome, and what it must be.
    std::string pointer;
    nlohmann::json expected;
  };
  auto refused = [](const nlohmann::json& id, const std::string& error) {
    return nlohmann::json{{"id", id}, {"ok", false}, {"error", error}};
  };
  auto greeted = [](const nlohmann::json& id, const std::string& name) {
    return nlohmann::json{{"id", id}, {"ok", true}, {"value", "Hello, " + name + "! You've been greeted from C++!"}};
  };
  auto repeated_name = [](std::string_view name, const std::string& line, std::string_view spelled) {
    return "duplicate field `" + std::string(name) + "` at line 1 column " +
           std::to_string(column_of_last(line, spelled));
  };
  const std::string cmd = R"({"id":1,"cmd":"greet","cmd":"clear_downloaded_update","args":{"name":"Ada"}})";
  // Two ids name no call unambiguously.
  const std::string id = R"({"id":2,"id":3,"cmd":"greet","args":{"name":"Ada"}})";
  const std::string args = R"({"id":4,"cmd":"greet","args":{"name":"Ada"},"args":{"name":"Bob"}})";
  const std::string escaped_args = R"({"id":5,"cmd":"greet","args":{"name":"Ada"},"\u0061rgs":{"name":"Bob"}})";
  const std::string options =
      R"({"id":12,"cmd":"check_latest_update","args":{"options":{"timeoutMs":1,"timeoutMs":2}}})";
  const std::string download =
      R"({"id":13,"cmd":"download_latest_update","args":{"options":{"timeoutMs":1,"timeoutMs":1},"onEvent":1}})";
  // The kept argument is the last one, and it holds the repeat.
  const std::string kept =
      R"({"id":14,"cmd":"check_latest_update","args":{"options":{"timeoutMs":5},"options":{"timeoutMs":1,"timeoutMs":2}}})";
  const std::string twice = "duplicate field `timeoutMs`";
  const std::vector<Case> cases = {
      {"CmdInTheEnvelope", cmd, "", refused(1, repeated_name("cmd", cmd, "\"cmd\""))},
      {"IdInTheEnvelope", id, "", refused(nullptr, repeated_name("id", id, "\"id\""))},
      {"ArgsInTheEnvelope", args, "", refused(4, repeated_name("args", args, "\"args\""))},
      {"EscapedSpellingInTheEnvelope", escaped_args, "",
       refused(5, repeated_name("args", escaped_args, "\"\\u0061rgs\""))},
      {"AnArgument", R"({"id":6,"cmd":"greet","args":{"name":"Ada","name":"Bob"}})", "", greeted(6, "Bob")},
      {"AnEscapedSpellingOfAnArgument", R"({"id":7,"cmd":"greet","args":{"name":"Ada","n\u0061me":"Bob"}})", "",
       greeted(7, "Bob")},
      {"InsideAnIgnoredArgument", R"({"id":8,"cmd":"greet","args":{"name":"Ada","list":[{"k":1},{"k":1,"k":2}]}})",
       "", greeted(8, "Ada")},
      {"OneNameInTwoObjects", R"({"id":9,"cmd":"greet","args":{"name":"Ada","inner":{"name":"Bob"}}})", "",
       greeted(9, "Ada")},
      {"AMemberOfARequest",
       R"({"id":10,"cmd":"create_ai_task_group","args":{"req":{"source_file":"/m/a.wav","source_file":"/m/b.wav",)"
       R"("source_type":"media","subtasks":[]}}})",
       "/value/data/group/source_file", "/m/b.wav"},
      {"AMemberOfANestedRecord",
       R"({"id":11,"cmd":"create_ai_task_group","args":{"req":{"source_file":"/m/a.wav","source_type":"media",)"
       R"("metadata":{"duration":1.0,"duration":2.5},"subtasks":[]}}})",
       "/value/data/group/metadata/duration", 2.5},
      {"TheUpdateOptionsOfACheck", options, "",
       refused(12, "invalid args `options` for command `check_latest_update`: " + twice)},
      {"TheUpdateOptionsOfADownload", download, "",
       refused(13, "invalid args `options` for command `download_latest_update`: " + twice)},
      {"TheKeptUpdateOptions", kept, "",
       refused(14, "invalid args `options` for command `check_latest_update`: " + twice)},
  };

  TempDir home;
  HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.call_when_database_ready("list_ai_task_groups").value("ok", false), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json answer = app.send_line(c.line);
    EXPECT_EQ(answer.value(nlohmann::json::json_pointer(c.pointer), nlohmann::json()), c.expected) << answer.dump();
  }
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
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

// The headless host and a start without a display never load the window host, so no
// display library is mapped into the process: read from the running process's own maps.
TEST(HeadlessE2eTest, NoDisplayLibraryIsMapped) {
  struct Start {
    const char* why;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  };
  const Start starts[] = {
      {"--headless with a display named", {"--headless"}, {"DISPLAY=:99"}},
      {"no display", {}, {"DISPLAY=", "WAYLAND_DISPLAY="}},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.why);
    TempDir home;
    HeadlessSession app(VEXORANT_BINARY, home.path(), start.environment, start.arguments);
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.call("greet", {{"name", "maps"}})["ok"], true) << app.stderr_text();
    ASSERT_EQ(app.call_when_database_ready("list_ai_task_groups")["ok"], true);
    std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
    std::string line;
    std::size_t mapped = 0;
    while (std::getline(maps, line)) {
      ++mapped;
      for (const std::string_view library : {"libgtk", "libgdk", "libwebkit2gtk", "libjavascriptcoregtk"}) {
        EXPECT_EQ(line.find(library), std::string::npos) << line;
      }
    }
    EXPECT_GT(mapped, 0U);
    EXPECT_EQ(app.finish(), 0);
  }
}

// The rows a process killed at the worst moments leaves behind, and what the next start
// makes of them: every group reads the roll-up of its subtasks. A kill between a subtask's
// completion and its group's refresh left the group "processing"; the recovery used to
// set it "cancelled" when another run was in flight, and leave it "processing" for ever
// when none was.
TEST(HeadlessE2eTest, TheStartAfterACrashGivesEveryGroupTheRollUpOfItsSubtasks) {
  struct Crash {
    const char* name;
    // The group's subtasks as the kill left them, each depending on the one before.
    std::vector<std::string> subtasks;
    std::string group_after;
  };
  const Crash completed{"OnlySubtaskCompleted", {"completed"}, "completed"};
  const Crash failed{"OnlySubtaskFailed", {"failed"}, "failed"};
  const Crash in_flight{"InFlight", {"processing"}, "cancelled"};
  const Crash chain{"ChainWithItsFirstStepDone", {"completed", "processing"}, "partial"};
  // Nothing was running at the kill (no orphan at all), and runs were in flight beside.
  const std::vector<std::vector<Crash>> kills = {{completed, failed}, {completed, failed, in_flight, chain}};
  for (const std::vector<Crash>& crashes : kills) {
    SCOPED_TRACE(crashes.size());
    TempDir home;
    const fs::path file = home.path() / "app.vexorant.desktop" / "vexorant.db";
    {
      HeadlessSession first(VEXORANT_BINARY, home.path());
      ASSERT_TRUE(first.started());
      ASSERT_EQ(first.call_when_database_ready("list_ai_task_groups").value("ok", false), true);
      ASSERT_EQ(first.finish(), 0) << first.stderr_text();
    }
    {
      auto db = vexorant::database::Connection::open(file);
      ASSERT_TRUE(db.has_value()) << db.error();
      for (const Crash& crash : crashes) {
        ASSERT_TRUE(
            db->execute("INSERT INTO ai_task_groups (id, source_file, status, created_at, updated_at) "
                        "VALUES (?, '/media/a.mp4', 'processing', 10, 10)",
                        std::string(crash.name)));
        for (std::size_t i = 0; i < crash.subtasks.size(); ++i) {
          const std::string id = std::string(crash.name) + "-" + std::to_string(i);
          const std::optional<std::string> before =
              i == 0 ? std::nullopt : std::optional(std::string(crash.name) + "-" + std::to_string(i - 1));
          ASSERT_TRUE(
              db->execute("INSERT INTO ai_subtasks (id, group_id, task_type, status, depends_on, created_at) "
                          "VALUES (?, ?, 'transcribe', ?, ?, ?)",
                          id, std::string(crash.name), crash.subtasks[i], before, static_cast<std::int64_t>(10 + i)));
        }
      }
    }
    HeadlessSession again(VEXORANT_BINARY, home.path());
    ASSERT_TRUE(again.started());
    const nlohmann::json listed = again.call_when_database_ready("list_ai_task_groups");
    ASSERT_EQ(listed["value"].value("success", false), true) << listed.dump();
    std::map<std::string, std::string> statuses;
    for (const auto& entry : listed["value"]["data"]) statuses[entry["group"]["id"]] = entry["group"]["status"];
    for (const Crash& crash : crashes) EXPECT_EQ(statuses[crash.name], crash.group_after) << crash.name;
    ASSERT_EQ(again.finish(), 0) << again.stderr_text();
  }
}

}  // namespace
