// The line protocol of the headless host.
#include "shell/headless_host.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace vexorant::shell {
namespace {

// Feeds JSON lines to the headless host through string streams and parses what it writes back, one
// JSON value per output line. Most tests use run_headless for a whole session; one builds a
// HeadlessHost first and calls serve later, to show that events emitted in between are kept.
// Output is inspected only after the session has returned. A line that is not valid JSON makes the
// parse here throw, which fails the test.
std::vector<nlohmann::json> lines_of(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

TEST(HeadlessHostTest, AnswersCallsEventsAndBadLinesOneLineEach) {
  App app("app.test");
  std::vector<std::jthread> late;
  const InvokeHandler handle = [&](Invoke call) {
    if (call.command == "echo") {
      // The event carries the window and origin read from the input line, so the check at the end
      // shows that both reached the handler.
      app.emit("test:seen", {{"window", call.window_label}, {"remote", call.origin == Origin::remote}});
      call.responder.resolve(std::get<nlohmann::json>(call.payload));
    } else if (call.command == "later") {
      // Answered from another thread after the input has ended.
      late.emplace_back([call = std::move(call)] {
        // The delay lets the host reach the end of the input first. The answer is still expected
        // in `out`, so run_headless must wait for open calls before it returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        call.responder.resolve("done");
      });
    } else {
      call.responder.reject("Command " + call.command + " not found");
    }
  };
  // Eight lines go in. The blank one gets no answer, the other seven get one each, and the first
  // echo adds an event, which makes the 8 output lines counted below. The second echo has an
  // unknown origin and is refused before the handler, so it emits nothing.
  std::istringstream in(
      "{\"id\": 1, \"cmd\": \"echo\", \"args\": {\"name\": \"a\\nb\"}, \"window\": \"other\", \"origin\": \"remote\"}\n"
      "not json\n"
      "\n"
      "[1, 2]\n"
      "{\"id\": \"x\", \"args\": {}}\n"
      "{\"id\": 2, \"cmd\": \"echo\", \"origin\": \"elsewhere\"}\n"
      "{\"id\": 3, \"cmd\": \"later\"}\n"
      "{\"id\": 4, \"cmd\": \"nope\"}\n");
  std::ostringstream out;
  run_headless(app, handle, in, out);

  const auto lines = lines_of(out.str());
  // Finds answers by id, not by position, since the one from the other thread may come out of
  // order. When none matches it returns null, and the comparisons below then fail instead of
  // reading a wrong line.
  auto answer_of = [&](const nlohmann::json& id) {
    for (const auto& line : lines) {
      // Event lines have no id, and reading a missing key of a const JSON object is undefined, so
      // `contains` has to come first.
      if (line.contains("id") && line["id"] == id) return line;
    }
    return nlohmann::json();
  };
  EXPECT_EQ(answer_of(1), (nlohmann::json{{"id", 1}, {"ok", true}, {"value", {{"name", "a\nb"}}}}));
  EXPECT_EQ(answer_of("x"), (nlohmann::json{{"id", "x"}, {"ok", false}, {"error", "missing string member \"cmd\""}}));
  EXPECT_EQ(answer_of(2)["ok"], false);
  EXPECT_EQ(answer_of(3), (nlohmann::json{{"id", 3}, {"ok", true}, {"value", "done"}}));
  EXPECT_EQ(answer_of(4)["error"], "Command nope not found");

  int null_id_failures = 0;
  int events = 0;
  for (const auto& line : lines) {
    if (line.contains("id") && line["id"].is_null() && line["ok"] == false) ++null_id_failures;
    if (line.contains("event")) {
      ++events;
      EXPECT_EQ(line, (nlohmann::json{{"event", "test:seen"}, {"payload", {{"window", "other"}, {"remote", true}}}}));
    }
  }
  EXPECT_EQ(null_id_failures, 2);  // "not json" and the array
  EXPECT_EQ(events, 1);
  EXPECT_EQ(lines.size(), 8u);
}

// A line refused before it is read as a call still answers its caller wherever the root
// object names one id; null only where it names none, or none that can be read.
TEST(HeadlessHostTest, ARefusedLineIsAnsweredWithTheIdItNames) {
  // 200 levels are more than the reader accepts, so a line holding this is refused wherever it
  // stands.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The id may come after the part that is too deep, and brackets inside a string, as with id 9,
  // must not count as nesting. An id that is itself too deep, or named twice, gives null. With id
  // 14 the syntax breaks before the second id, so only the first counts. Id 13 gives null because
  // the root is an array.
  const struct {
    std::string line;
    nlohmann::json id;
  } cases[] = {
      {R"({"id": 7, "cmd": "x", "args": {"a": )" + deep + "}}", 7},
      {R"({"cmd": "x", "args": {"a": )" + deep + R"(}, "id": "late"})", "late"},
      {R"({"id": {"n": 1}, "args": )" + deep + "}", nlohmann::json{{"n", 1}}},
      {R"({"id": 8, "args": )" + deep + "}", 8},
      {R"({"id": 9, "args": {"s": "}]\"["}, "x": )" + deep + "}", 9},
      {R"({"id": 10, "args": {"a": 1,}})", 10},
      {R"({"id": )" + deep + "}", nullptr},
      {R"({"id": 1, "id": 2, "args": )" + deep + "}", nullptr},
      {R"({"id": 11, "args": )" + deep + "} trailing", 11},
      {R"({"id": 12, "args": [)", 12},
      {R"({"id": 14 "cmd": "x", "id": 15})", 14},
      {R"([{"id": 13}, )" + deep + "]", nullptr},
      {"not json", nullptr},
  };
  for (const auto& [line, id] : cases) {
    App app("app.test");
    std::istringstream in(line + "\n");
    std::ostringstream out;
    // The handler would answer with success, so the `ok` of false below shows that the call never
    // reached it.
    run_headless(app, [](Invoke call) { call.responder.resolve(nullptr); }, in, out);
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 1u) << line;
    EXPECT_EQ(lines[0]["id"], id) << line;
    EXPECT_EQ(lines[0]["ok"], false) << line;
    EXPECT_TRUE(lines[0].value("error", "").starts_with("invalid JSON line: ")) << lines[0].dump();
  }
}

// A host made before start-up passes on what start-up emits (its first log lines) even
// though no call has been read yet.
TEST(HeadlessHostTest, EventsEmittedBeforeServingReachTheOutput) {
  App app("app.test");
  std::ostringstream out;
  // The host has to exist before the emit below: it starts collecting events when it is made, not
  // when serve is called.
  HeadlessHost host(app, out);
  ASSERT_TRUE(app.emit("test:early", {{"n", 1}}));
  // With no input, serve has no call to answer, so the early event must be the whole output.
  std::istringstream in("");
  host.serve([](Invoke call) { call.responder.resolve(nullptr); }, in);
  EXPECT_EQ(lines_of(out.str()), (std::vector<nlohmann::json>{{{"event", "test:early"}, {"payload", {{"n", 1}}}}}));
}

// The byte 0xFF never occurs in valid UTF-8, and the JSON library throws on it by default when
// writing. The host has to write U+FFFD, the bytes EF BF BD, in its place, so that the caller
// still gets an answer.
TEST(HeadlessHostTest, InvalidUtf8InAnAnswerIsReplacedNotFatal) {
  App app("app.test");
  std::istringstream in("{\"id\": 1, \"cmd\": \"x\"}\n");
  std::ostringstream out;
  run_headless(
      app, [](Invoke call) { call.responder.resolve(std::string("bad \xff byte")); }, in, out);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["value"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace vexorant::shell
