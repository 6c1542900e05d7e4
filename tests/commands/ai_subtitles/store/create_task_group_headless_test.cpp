// Creating a task group as the page does: through `vexorant --headless`, its access check,
// router and argument decoding; the events and the reply, then the rows in the database.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/init_database.hpp"
#include "json/cursor.hpp"
#include "json/document.hpp"
#include "support/database_rows.hpp"
#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Sends one fixed request through a headless session in two tests, each with a temporary folder of
// its own. The first test compares raw bytes of the events with raw bytes of the reply; the second
// compares parsed values, then opens the database file and matches its rows against the reply.
// Both finish the session before they look at its events. The request chains its three subtasks,
// pads the output folder with spaces and leaves out the second subtask's input, so that ids,
// trimming and nulls each have something to show.
const nlohmann::json kRequest = {
    {"source_file", "/media/talk.mp4"},
    {"source_type", "media"},
    {"output_dir", "  /media/out  "},
    {"metadata", {{"duration", 61.5}, {"language", "en"}}},
    {"subtasks",
     {
         {{"task_type", "transcribe_with_refine"},
          {"input", {{"type", "media"}, {"path", "/media/talk.mp4"}}},
          {"options", {{"type", "transcribe_with_refine"}, {"enable_translate", true}}}},
         {{"task_type", "translate"},
          {"depends_on_index", 0},
          {"options", {{"type", "translate"}, {"target_language", "de"}}}},
         {{"task_type", "burn_in"},
          {"depends_on_index", 1},
          {"input", {{"type", "subtitle_burn"}, {"video_path", "/media/talk.mp4"}, {"subtitle_path", ""}}},
          {"options", {{"type", "burn_in"}}}},
     }},
};

using test_support::row_texts;

// The bytes of the value reached from the root of a JSON text by member names and array
// positions, as they stand in the text; empty when the path leads nowhere.
std::string raw_value(const std::string& text, const std::vector<std::variant<std::string, std::size_t>>& path) {
  // Node offsets used at the end count from the start of this same text. A text that does not
  // parse gives an empty string, just as a path that leads nowhere does.
  auto doc = json::Document::parse_borrowed(text);
  if (!doc) return {};
  json::Cursor at(*doc, doc->root());
  for (const auto& step : path) {
    // Both are reset for each step: the position counts only the children of the current value.
    // With {"value", "data", "subtasks", 1}, three steps match by name, then child 0 is passed
    // over and child 1 is taken.
    bool found = false;
    std::size_t position = 0;
    for (const json::Cursor child : at.children()) {
      if (const auto* name = std::get_if<std::string>(&step)) {
        found = child.key() == *name;
      } else {
        // Compares before it counts on, so the first child is position 0.
        found = position++ == std::get<std::size_t>(step);
      }
      if (found) {
        // The loop has to end here, because the cursor whose children are being walked has just
        // been moved to the child.
        at = child;
        break;
      }
    }
    if (!found) return {};
  }
  const json::Node& node = doc->node(at.id());
  // The node's end is its last byte, not one past it, hence the 1: a value from byte 10 to byte 14
  // is 5 bytes long.
  return text.substr(node.offset, node.end + 1 - node.offset);
}

// A record in an event is written by the record's own writer: the page gets exactly the
// bytes of the reply, members in declaration order and tagged records with their tag first.
TEST(CreateTaskGroupHeadlessTest, EventPayloadsCarryTheRecordsInTheBytesOfTheReply) {
  test_support::TempDir home;
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  const nlohmann::json answer = app.call_when_database_ready("create_ai_task_group", {{"req", kRequest}});
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  // Taken right after the call, while the creation is still the last one answered. The parsed
  // answer would not do for this test, since nlohmann::json sorts the members of an object and so
  // loses their written order.
  const std::string reply = app.last_answer_line();
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  std::vector<std::string> created;
  for (const std::string& line : app.event_lines()) {
    // The search text has no closing quote, so it matches each event name with this prefix. It
    // also relies on the lines having no space after the colon.
    if (line.find("\"event\":\"ai-subtitles:") != std::string::npos) created.push_back(line);
  }
  // One group and three subtasks. The indexing below goes up to created[3], so the test must stop
  // here on fewer.
  ASSERT_EQ(created.size(), 4u);
  const std::string group = raw_value(reply, {"value", "data", "group"});
  ASSERT_FALSE(group.empty()) << reply;
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the id.
  EXPECT_EQ(group.rfind("{\"id\":", 0), 0u) << group;
  EXPECT_EQ(raw_value(created[0], {"payload", "group"}), group);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string subtask = raw_value(reply, {"value", "data", "subtasks", i});
    ASSERT_FALSE(subtask.empty()) << reply;
    EXPECT_EQ(raw_value(created[i + 1], {"payload", "subtask"}), subtask);
    // A subtask's bytes are a complete JSON text themselves, so the same helper can look inside
    // them.
    EXPECT_EQ(raw_value(subtask, {"options"}).rfind("{\"type\":", 0), 0u) << subtask;
  }
}

TEST(CreateTaskGroupHeadlessTest, ThePageGetsTheEventsInOrderAndTheReplyMatchesTheRows) {
  test_support::TempDir home;
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  const nlohmann::json answer = app.call_when_database_ready("create_ai_task_group", {{"req", kRequest}});
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  // The host has ended before the test opens the same database file below.
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  const nlohmann::json& reply = answer["value"];
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["error"], nullptr);
  const nlohmann::json& group = reply["data"]["group"];
  const nlohmann::json& subtasks = reply["data"]["subtasks"];
  ASSERT_EQ(subtasks.size(), 3u) << reply.dump();
  EXPECT_EQ(group["status"], "queued");
  EXPECT_EQ(group["source_type"], "media");
  // The folder arrives trimmed and as a member of the metadata, beside the two members the request
  // gave.
  EXPECT_EQ(group["metadata"], (nlohmann::json{{"duration", 61.5}, {"language", "en"}, {"output_dir", "/media/out"}}));
  EXPECT_EQ(group["completed_at"], nullptr);
  EXPECT_EQ(subtasks[0]["depends_on"], nullptr);
  // The request names positions 0 and 1; the reply holds the ids of the subtasks at those
  // positions.
  EXPECT_EQ(subtasks[1]["depends_on"], subtasks[0]["id"]);
  EXPECT_EQ(subtasks[2]["depends_on"], subtasks[1]["id"]);
  EXPECT_EQ(subtasks[1]["input"], nullptr);
  EXPECT_EQ(subtasks[2]["input"], kRequest["subtasks"][2]["input"]);
  // Options read with their defaults filled in.
  EXPECT_EQ(subtasks[0]["options"]["enable_translate"], true);
  EXPECT_EQ(subtasks[0]["options"]["primary_language"], "auto");
  // A single string in braces builds the array ["srt"], not the string.
  EXPECT_EQ(subtasks[1]["options"]["output_formats"], (nlohmann::json{"srt"}));
  EXPECT_EQ(subtasks[2]["options"]["audio_bitrate"], "192k");

  std::vector<nlohmann::json> row_events;
  for (const nlohmann::json& event : app.events()) {
    if (event["event"].get<std::string>().rfind("ai-subtitles:", 0) == 0) row_events.push_back(event);
  }
  const std::vector<nlohmann::json> expected_events = {
      {{"event", "ai-subtitles:group-created"}, {"payload", {{"group", group}}}},
      {{"event", "ai-subtitles:subtask-created"}, {"payload", {{"subtask", subtasks[0]}}}},
      {{"event", "ai-subtitles:subtask-created"}, {"payload", {{"subtask", subtasks[1]}}}},
      {{"event", "ai-subtitles:subtask-created"}, {"payload", {{"subtask", subtasks[2]}}}},
  };
  // Comparing the whole lists checks number, order and payloads at once; an extra event with this
  // prefix fails it too.
  EXPECT_EQ(row_events, expected_events);

  auto pool = database::open_database_pool(home.path() / "app.vexorant.desktop");
  ASSERT_TRUE(pool.has_value()) << pool.error();
  const std::string created = std::to_string(group["created_at"].get<std::int64_t>());
  // The one-element vector also shows that there is exactly one group row. The creation time
  // appears twice because updated_at starts out equal to created_at.
  EXPECT_EQ(row_texts(*pool,
                      "SELECT id, source_file, source_type, status, created_at, updated_at, "
                      "IFNULL(completed_at, 'NULL') FROM ai_task_groups"),
            std::vector<std::string>{group["id"].get<std::string>() + "|/media/talk.mp4|media|queued|" + created + "|" +
                                     created + "|NULL"});
  EXPECT_EQ(nlohmann::json::parse(row_texts(*pool, "SELECT metadata FROM ai_task_groups").at(0)), group["metadata"]);
  // Row order by rowid follows insertion, which lets row i be compared with subtask i of the
  // reply.
  const auto subtask_rows =
      row_texts(*pool,
                "SELECT id, group_id, task_type, status, IFNULL(depends_on, 'NULL'), created_at, "
                "IFNULL(started_at, 'NULL'), IFNULL(completed_at, 'NULL'), IFNULL(output, 'NULL'), "
                "IFNULL(error, 'NULL'), IFNULL(phase, 'NULL') FROM ai_subtasks ORDER BY rowid");
  // Lower-case null, unlike the NULL above, because the text is parsed as JSON below: the second
  // subtask's missing input then equals the reply's null. Options need no such replacement, as
  // each entry of the request gives them.
  const auto inputs = row_texts(*pool, "SELECT IFNULL(input, 'null') FROM ai_subtasks ORDER BY rowid");
  const auto options = row_texts(*pool, "SELECT options FROM ai_subtasks ORDER BY rowid");
  ASSERT_EQ(subtask_rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& s = subtasks[i];
    // Reading a JSON null as a string would throw, so it is turned into the query's NULL first.
    const std::string depends_on = s["depends_on"].is_null() ? "NULL" : s["depends_on"].get<std::string>();
    // The five closing NULLs are the start and end times, output, error and phase, which a subtask
    // that has not run leaves empty.
    EXPECT_EQ(subtask_rows[i], s["id"].get<std::string>() + "|" + group["id"].get<std::string>() + "|" +
                                   s["task_type"].get<std::string>() + "|pending|" + depends_on + "|" +
                                   std::to_string(s["created_at"].get<std::int64_t>()) + "|NULL|NULL|NULL|NULL|NULL");
    EXPECT_EQ(nlohmann::json::parse(inputs[i]), s["input"]);
    EXPECT_EQ(nlohmann::json::parse(options[i]), s["options"]);
  }
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
