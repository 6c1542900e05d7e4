// Creating a task group: the rows, the records returned, the events in their order, the
// dependencies, the output folder, texts that are not UTF-8, and the failures with the
// clean-up of a half-created group.
#include "commands/ai_subtitles/store/create_task_group.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/ai_subtitles/store/subtask_list.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "json/io.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using test_support::LogCapture;

// Calls create_task_group directly on the fixture's manager and compares three views of the
// result: the response, the events sent and the rows stored. Requests are written as JSON, read
// into the typed request here and passed on by the test class's create(); a request that cannot be
// read fails the test and continues as an empty one. Database failures are injected with fail_on,
// which takes a trigger condition and has to be called before the creation it should disturb. The
// last test runs without the fixture, to see the answer when there is no database.
model::CreateTaskGroupRequest request(const nlohmann::json& value) {
  auto read = json::read_value<model::CreateTaskGroupRequest>(value);
  EXPECT_TRUE(read.has_value()) << read.error();
  return read.value_or(model::CreateTaskGroupRequest{});
}

// Gives only the three members shown, so metadata and output folder are absent unless a test adds
// them to the returned value.
nlohmann::json media_request(nlohmann::json subtasks) {
  return {{"source_file", "/media/talk.mp4"}, {"source_type", "media"}, {"subtasks", std::move(subtasks)}};
}

class CreateTaskGroupTest : public testing::TaskStoreTest {
 protected:
  CreateTaskGroupResponse create(const nlohmann::json& value) { return create_task_group(manager(), request(value)); }
  // Adds up both tables, so 0 means that neither a group nor a stray subtask is left.
  std::size_t row_count() {
    return std::stoul(text("SELECT (SELECT COUNT(*) FROM ai_task_groups) + (SELECT COUNT(*) FROM ai_subtasks)"));
  }
};

TEST_F(CreateTaskGroupTest, StoresTheGroupThenEachSubtaskAndSendsEachRecordOnceStored) {
  // The first entry has an input but no options, the second has options but no input, so both
  // columns are seen filled and NULL.
  const auto response = create(media_request({
      {{"task_type", "transcribe"}, {"input", {{"type", "media"}, {"path", "/media/talk.mp4"}}}},
      {{"task_type", "refine"}, {"depends_on_index", 0}, {"options", {{"type", "refine"}, {"concurrency", 3}}}},
  }));
  ASSERT_TRUE(response.success);
  ASSERT_TRUE(response.data.has_value());
  EXPECT_FALSE(response.error.has_value());
  const model::TaskGroup& group = response.data->group;
  const auto& subtasks = response.data->subtasks;
  ASSERT_EQ(subtasks.size(), 2u);

  EXPECT_EQ(group.status, model::TaskGroupStatus::queued);
  // Exact equality is possible because the time comes from the fixture's now() rather than from a
  // clock read by the test.
  EXPECT_EQ(group.created_at, now());
  EXPECT_EQ(group.updated_at, now());
  EXPECT_FALSE(group.completed_at.has_value());
  EXPECT_FALSE(group.metadata.has_value());
  for (const model::SubTask& subtask : subtasks) {
    EXPECT_EQ(subtask.group_id, group.id);
    EXPECT_EQ(subtask.status, model::SubTaskStatus::pending);
    EXPECT_EQ(subtask.created_at, now());
    // False only when all five optionals are empty, so one expectation covers them.
    EXPECT_FALSE(subtask.output || subtask.error || subtask.phase || subtask.started_at || subtask.completed_at);
  }
  EXPECT_FALSE(subtasks[0].depends_on.has_value());
  EXPECT_EQ(subtasks[1].depends_on, subtasks[0].id);
  EXPECT_FALSE(subtasks[1].input.has_value());

  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].name, "ai-subtitles:group-created");
  EXPECT_EQ(sent[0].payload, (nlohmann::json{{"group", json::write_value(group)}}));
  // The group's event comes first, which puts the event of subtask i at i + 1.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i + 1].name, "ai-subtitles:subtask-created");
    EXPECT_EQ(sent[i + 1].payload, (nlohmann::json{{"subtask", json::write_value(subtasks[i])}}));
  }

  // In SQL, joining anything with NULL gives NULL, so without IFNULL one empty column would blank
  // out the whole row text.
  EXPECT_EQ(texts("SELECT id || '|' || source_file || '|' || source_type || '|' || status || '|' || "
                  "IFNULL(metadata, 'NULL') || '|' || created_at || '|' || updated_at || '|' || "
                  "IFNULL(completed_at, 'NULL') FROM ai_task_groups"),
            std::vector<std::string>{group.id + "|/media/talk.mp4|media|queued|NULL|" + std::to_string(now()) + "|" +
                                     std::to_string(now()) + "|NULL"});
  // The last five columns are joined without separators, hence the run of five NULLs in the
  // expected texts.
  EXPECT_EQ(texts("SELECT task_type || '|' || status || '|' || IFNULL(depends_on, 'NULL') || '|' || "
                  "IFNULL(input, 'NULL') || '|' || IFNULL(options, 'NULL') || '|' || "
                  "IFNULL(output, 'NULL') || IFNULL(error, 'NULL') || IFNULL(phase, 'NULL') || "
                  "IFNULL(started_at, 'NULL') || IFNULL(completed_at, 'NULL') FROM ai_subtasks ORDER BY rowid"),
            (std::vector<std::string>{
                "transcribe|pending|NULL|" + json::write_text(*subtasks[0].input) + "|NULL|NULLNULLNULLNULLNULL",
                "refine|pending|" + subtasks[0].id + "|NULL|" + json::write_text(*subtasks[1].options) +
                    "|NULLNULLNULLNULLNULL"}));
  // What was stored reads back as what was answered.
  auto listed = list_group_subtasks(manager(), group.id);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, subtasks);
}

// Entries 1 and 2 share entry 0, so a dependency may be used more than once. Entry 3 names itself,
// and entry 4 names 7, one past the last index of 6; both are stored without a dependency and the
// creation still succeeds. The last entry names 2 and gets it, so the ignored ones before it do
// not shift the ids.
TEST_F(CreateTaskGroupTest, ADependencyCountsOnlyWhenItNamesAnEarlierEntry) {
  const auto response = create(media_request({
      {{"task_type", "transcribe"}},
      {{"task_type", "transcript"}, {"depends_on_index", 0}},
      {{"task_type", "translate"}, {"depends_on_index", 0}},
      {{"task_type", "translate"}, {"depends_on_index", 3}},
      {{"task_type", "burn_in"}, {"depends_on_index", 7}},
      {{"task_type", "burn_in"}, {"depends_on_index", nullptr}},
      {{"task_type", "burn_in"}, {"depends_on_index", 2}},
  }));
  ASSERT_TRUE(response.success);
  const auto& s = response.data->subtasks;
  ASSERT_EQ(s.size(), 7u);
  // Built from the ids in the response, which are known only after the creation, and used for both
  // the records and the column.
  const std::vector<std::optional<std::string>> expected = {std::nullopt, s[0].id,      s[0].id, std::nullopt,
                                                            std::nullopt, std::nullopt, s[2].id};
  std::vector<std::string> stored_expected;
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].depends_on, expected[i]) << "entry " << i;
    stored_expected.push_back(expected[i].value_or("NULL"));
  }
  EXPECT_EQ(texts("SELECT IFNULL(depends_on, 'NULL') FROM ai_subtasks ORDER BY rowid"), stored_expected);
}

TEST_F(CreateTaskGroupTest, AnOutputFolderThatIsNotBlankReplacesTheMetadataFolder) {
  struct Case {
    std::string label;
    nlohmann::json metadata;  // null: none in the request
    nlohmann::json output_dir;
    std::string stored;  // the metadata column
  };
  // Trimming works on the two ends only: "  /new out \t" keeps its inner space. It covers Unicode
  // spaces such as U+3000 too, so a folder made only of these counts as blank and leaves the
  // metadata's own folder as it was, spaces included. Metadata that is present but empty is stored
  // as {}, while no metadata at all is NULL. The duration 90 comes back as 90.0 because it is held
  // as a floating-point number.
  const Case cases[] = {
      {"trimmed, replacing",
       {{"output_dir", "/old"}, {"language", "en"}},
       "  /new out \t",
       R"({"language":"en","output_dir":"/new out"})"},
      {"unicode white space", nullptr, "\u3000\u00a0/new\u2029\n", R"({"output_dir":"/new"})"},
      {"blank keeps the metadata untrimmed", {{"output_dir", " /keep "}}, " \u3000 ", R"({"output_dir":" /keep "})"},
      {"blank without metadata", nullptr, "   ", "NULL"},
      {"absent", {{"duration", 90}}, nullptr, R"({"duration":90.0})"},
      {"empty metadata", nlohmann::json::object(), nullptr, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    nlohmann::json value = media_request(nlohmann::json::array());
    // Both members are set for each case, so a null in the table is sent as an explicit JSON null
    // and has to be read like a missing member.
    value["metadata"] = c.metadata;
    value["output_dir"] = c.output_dir;
    const auto response = create(value);
    ASSERT_TRUE(response.success);
    const std::string& id = response.data->group.id;
    // Groups of the earlier cases are still in the table, so the row is picked by its id.
    EXPECT_EQ(text("SELECT IFNULL(metadata, 'NULL') FROM ai_task_groups WHERE id = '" + id + "'"), c.stored);
    const auto& metadata = response.data->group.metadata;
    EXPECT_EQ(metadata ? json::write_text(*metadata) : "NULL", c.stored);
  }
}

// The spaces around the source path survive, unlike those around an output folder.
TEST_F(CreateTaskGroupTest, AGroupWithoutSubtasksIsStoredAloneAndKeepsItsSourceAsGiven) {
  const auto response = create({{"source_file", "  /videos/clip.mkv "},
                                {"source_type", "subtitle_burn"},
                                {"subtasks", nlohmann::json::array()}});
  ASSERT_TRUE(response.success);
  EXPECT_TRUE(response.data->subtasks.empty());
  EXPECT_EQ(text("SELECT source_file || '|' || source_type FROM ai_task_groups"), "  /videos/clip.mkv |subtitle_burn");
  EXPECT_EQ(text("SELECT COUNT(*) FROM ai_subtasks"), "0");
  EXPECT_EQ(event_names(), std::vector<std::string>{"ai-subtitles:group-created"});
}

// Invalid UTF-8 cannot be written as JSON or read back from a TEXT column: each invalid
// sequence is replaced by U+FFFD and everything else is kept.
TEST_F(CreateTaskGroupTest, TextsThatAreNotUtf8AreStoredWithReplacementCharacters) {
  // The request starts out valid and the bad bytes are put into its typed fields afterwards, so
  // that the JSON reading in request() does not meet them.
  model::CreateTaskGroupRequest req = request(media_request({
      {{"task_type", "transcribe"},
       {"input", {{"type", "media"}, {"path", "/x"}}},
       {"options", {{"type", "transcribe"}, {"language", "de"}}}},
  }));
  req.source_file = "/media/caf\xE9.mp4";
  req.metadata = model::TaskGroupMetadata{};
  // Split in two because "e" is a hexadecimal digit: written together, \xFFe would be read as one
  // escape.
  req.metadata->language =
      "d\xFF"
      "e";
  // \xC3 announces a second byte, but "(" cannot be one. Only \xC3 is replaced and the bracket
  // stays.
  std::get<model::MediaInput>(*req.subtasks[0].input).path = "/media/\xC3(.mp4";
  // The first three bytes of a four-byte character. They form one invalid sequence and so become a
  // single U+FFFD, not three.
  std::get<model::TranscribeOptions>(*req.subtasks[0].options).prompt = "name: \xF0\x9F\x98";

  const auto response = create_task_group(manager(), std::move(req));
  ASSERT_TRUE(response.success);
  EXPECT_EQ(text("SELECT source_file FROM ai_task_groups"), "/media/caf\uFFFD.mp4");
  EXPECT_EQ(text("SELECT metadata FROM ai_task_groups"), "{\"language\":\"d\uFFFDe\"}");
  EXPECT_EQ(text("SELECT input FROM ai_subtasks"), "{\"type\":\"media\",\"path\":\"/media/\uFFFD(.mp4\"}");
  // The closing quote directly after the replacement character is what shows that there is only
  // one.
  EXPECT_NE(text("SELECT options FROM ai_subtasks").find("\"prompt\":\"name: \uFFFD\""), std::string::npos);

  // Reading the rows back shows that the stored texts are valid again, and that the language "de"
  // next to the damaged prompt is untouched.
  auto listed = list_group_subtasks(manager(), response.data->group.id);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE((*listed)[0].input.has_value());
  EXPECT_EQ(std::get<model::MediaInput>(*(*listed)[0].input).path, "/media/\uFFFD(.mp4");
  ASSERT_TRUE((*listed)[0].options.has_value());
  EXPECT_EQ(std::get<model::TranscribeOptions>(*(*listed)[0].options).language, "de");
}

// Each dependency here names an earlier entry, so the failures in the tests below come from the
// injected triggers alone.
nlohmann::json four_subtasks() {
  return media_request({{{"task_type", "transcribe"}},
                        {{"task_type", "transcript"}, {"depends_on_index", 0}},
                        {{"task_type", "translate"}, {"depends_on_index", 0}},
                        {{"task_type", "burn_in"}, {"depends_on_index", 2}}});
}

// The third of four subtask INSERTs fails.
constexpr std::string_view kThirdInsert =
    "BEFORE INSERT ON ai_subtasks WHEN (SELECT COUNT(*) FROM ai_subtasks WHERE group_id = NEW.group_id) = 2";

TEST_F(CreateTaskGroupTest, AFailedSubtaskInsertDeletesTheGroupAndTellsThePage) {
  // The trigger runs before the new row exists, so it counts 0 rows for the first subtask, 1 for
  // the second and 2 for the third, which it stops. The fourth is then not attempted.
  fail_on("third_subtask", kThirdInsert);
  const auto response = create(four_subtasks());
  ASSERT_FALSE(response.success);
  EXPECT_FALSE(response.data.has_value());
  ASSERT_TRUE(response.error.has_value());
  EXPECT_EQ(response.error->code, "CREATE_SUBTASK_FAILED");
  EXPECT_EQ(response.error->message.rfind("Failed to create subtask: injected failure", 0), 0u)
      << response.error->message;

  const auto sent = events();
  ASSERT_EQ(sent.size(), 4u);
  // A failed response carries no data, so the group's id is taken from the first event.
  const std::string group_id = sent[0].payload["group"]["id"];
  EXPECT_EQ(response.error->details, (nlohmann::json{{"group_id", group_id}}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"ai-subtitles:group-created", "ai-subtitles:subtask-created",
                                                     "ai-subtitles:subtask-created", "ai-subtitles:group-deleted"}));
  EXPECT_EQ(sent[1].payload["subtask"]["task_type"], "transcribe");
  EXPECT_EQ(sent[2].payload["subtask"]["task_type"], "transcript");
  EXPECT_EQ(sent[3].payload, (nlohmann::json{{"group_id", group_id}}));
  // The two stored subtasks are gone along with the group, although the page is told only of the
  // group's deletion.
  EXPECT_EQ(row_count(), 0u);
}

TEST_F(CreateTaskGroupTest, WhenTheCleanUpFailsTooTheRowsStayAndAWarningIsLogged) {
  // Drops lines logged earlier, so that the count of one below belongs to this creation.
  LogCapture::instance().clear();
  fail_on("third_subtask", kThirdInsert);
  // The second trigger has no condition and blocks the clean-up itself. The response still reports
  // the subtask error, not the failed deletion.
  fail_on("no_group_delete", "BEFORE DELETE ON ai_task_groups");
  const auto response = create(four_subtasks());
  ASSERT_FALSE(response.success);
  EXPECT_EQ(response.error->code, "CREATE_SUBTASK_FAILED");

  // No group-deleted event: the page is told of a deletion only when it happened, and here the
  // group and two subtasks remain.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"ai-subtitles:group-created", "ai-subtitles:subtask-created",
                                                     "ai-subtitles:subtask-created"}));
  const std::string group_id = events()[0].payload["group"]["id"];
  EXPECT_EQ(response.error->details, (nlohmann::json{{"group_id", group_id}}));
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "queued");
  EXPECT_EQ(texts("SELECT status FROM ai_subtasks"), (std::vector<std::string>{"pending", "pending"}));

  const auto lines = LogCapture::instance().lines("vexorant_lib::commands::ai_subtitles");
  ASSERT_EQ(lines.size(), 1u);
  // The log shortens the group's id to its first eight characters. Only the start of the line is
  // compared, as the database may add its own text after the injected message.
  const std::string expected_start =
      "WARN [Sub:Create] Failed to cleanup task group after subtask create error "
      "(group_id=" +
      group_id.substr(0, 8) + ", err=Failed to delete task group: injected failure";
  EXPECT_EQ(lines[0].rfind(expected_start, 0), 0u) << lines[0];
}

// The group's insert is the first write, so stopping it leaves no subtasks to clean up. The event
// follows a successful insert, hence none is sent, and the error has no details because there is
// no group to name.
TEST_F(CreateTaskGroupTest, AFailedGroupInsertWritesAndSendsNothing) {
  fail_on("no_group", "BEFORE INSERT ON ai_task_groups");
  const auto response = create(four_subtasks());
  ASSERT_FALSE(response.success);
  EXPECT_EQ(response.error->code, "DB_ERROR");
  EXPECT_EQ(response.error->message.rfind("Failed to create task group: injected failure", 0), 0u)
      << response.error->message;
  EXPECT_FALSE(response.error->details.has_value());
  EXPECT_EQ(row_count(), 0u);
  EXPECT_TRUE(events().empty());
}

// A plain TEST with a default-made handle, so no fixture opens a database. Comparing the whole
// error also checks that it has no details.
TEST(CreateTaskGroupWithoutDatabaseTest, AnswersTheManagersError) {
  const auto response = create_task_group(shell::AppHandle{}, model::CreateTaskGroupRequest{});
  ASSERT_FALSE(response.success);
  EXPECT_EQ(response.error,
            (json::ApiError{"DB_ERROR", "Failed to get database: Database not initialized", std::nullopt}));
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
