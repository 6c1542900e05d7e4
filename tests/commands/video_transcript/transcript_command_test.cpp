// The transcript command on real files: the output name, the segments it takes from the
// word-timed file, the order in which failures are found, and the written transcript.
#include "commands/video_transcript/transcript_command.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "commands/video_transcript/transcript_prompt.hpp"
#include "database/init_database.hpp"
#include "json/document.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::video_transcript {
namespace {

namespace fs = std::filesystem;
using ai_subtitles::testing::GeminiModelFixture;

// The model that is asked first. A good answer scripted for it completes a chunk without the other
// models.
constexpr const char* kCommandModel = "gemini-3.1-flash-lite";

// Only the ending is swapped, so a.b.verbose.json keeps a.b, and a name that is nothing but the
// ending is accepted. The ending is case-sensitive and needs its leading dot. A path without a
// usable UTF-8 file name (empty, root, dot or dot-dot) gets the other error, and a trailing slash
// is ignored.
TEST(TranscriptPathTest, NameRules) {
  const std::string must = "Transcript input must be a .verbose.json file";
  const std::string invalid = "Invalid verbose.json path";
  const struct {
    fs::path input;
    std::string expected;  // the output path, or the error text
    bool ok;
  } cases[] = {
      {"/data/talk.verbose.json", "/data/talk.transcript.md", true},
      {"talk.verbose.json", "talk.transcript.md", true},
      {"/data/.verbose.json", "/data/.transcript.md", true},
      {"/data/a.b.verbose.json", "/data/a.b.transcript.md", true},
      {"/data/talk.verbose.json/", "/data/talk.transcript.md", true},
      {"/data/talk.Verbose.json", must, false},
      {"/data/talk.json", must, false},
      {"/data/verbose.json", must, false},
      {"", invalid, false},
      {"/", invalid, false},
      {"/data/..", invalid, false},
      {".", invalid, false},
      {"/data/\xff.verbose.json", invalid, false},
  };
  for (const auto& c : cases) {
    const auto output = transcript_path_for_verbose_json(c.input);
    if (c.ok) {
      ASSERT_TRUE(output) << c.input << ": " << output.error();
      // Compares the native strings, since path equality works by elements and would let a doubled
      // slash pass.
      EXPECT_EQ(output->native(), c.expected) << c.input;
    } else {
      ASSERT_FALSE(output) << c.input;
      EXPECT_EQ(output.error(), c.expected) << c.input;
    }
  }
}

// The document lives only during this call, so the returned segments must not refer to its memory.
std::vector<model::SubtitleSegment> segments_of(const std::string& text) {
  auto document = json::Document::parse(text);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_TRUE(document) << document.error();
  return collect_transcript_segments(json::Cursor(*document, document->root()));
}

TEST(TranscriptSegmentsTest, TakesUsableElementsInFileOrder) {
  // Of seven elements three survive; an unusable one is skipped and does not spoil the rest. Times
  // must be JSON numbers, but their range is not checked: a negative start stays, and 2^64 - 1 is
  // rounded to the nearest double. Text keeps its outer spaces, and of two equal members the later
  // one counts.
  EXPECT_EQ(segments_of(R"({"text":"x","segments":[
      {"start":3,"end":4.5,"text":"  int times  ","id":1},
      {"start":"1","end":2,"text":"string start"},
      {"start":1,"end":2,"text":null},
      {"start":1,"text":"no end"},
      [1,2,"array"],
      {"start":-1.25,"end":18446744073709551615,"text":"big"},
      {"start":5,"end":6,"text":"old","text":"last wins"}]})"),
            (std::vector<model::SubtitleSegment>{
                {3.0, 4.5, "  int times  "}, {-1.25, 18446744073709551615.0, "big"}, {5.0, 6.0, "last wins"}}));
  // A missing, wrongly typed or empty segments member gives an empty list and no error. The
  // command turns that into its own message, tested further down.
  for (const char* text : {R"({})", R"({"segments":{}})", R"({"segments":[]})", R"([1])",
                           R"({"segments":[{"start":"0","end":1,"text":"a"}]})"}) {
    EXPECT_TRUE(segments_of(text).empty()) << text;
  }
}

class TranscriptCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }
  // Kept apart from SetUp so that the fixture without a key can run the same steps with the other
  // flag. It may run once per test.
  void start(bool with_key) {
    fs::create_directory(dir_.path() / "data");
    auto pool = database::open_database_pool(dir_.path() / "data");
    ASSERT_TRUE(pool) << pool.error();
    model_.start(dir_.path() / "data", *pool, with_key);
  }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_.path() / name;
    // Binary mode keeps bytes such as 0xff as they are. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement, before the command reads it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  auto run(const fs::path& input) {
    return generate_transcript(model::GenerateTranscriptRequest{input.string(), "Title", {"Ann"}}, model_.env());
  }

  // Declared before model_ and so destroyed after it: the folder outlives the fixture that works
  // on the database inside it.
  test_support::TempDir dir_;
  GeminiModelFixture model_;
};

TEST_F(TranscriptCommandTest, WritesTheTranscriptBesideTheInput) {
  const fs::path input = write("talk.verbose.json", R"({"segments":[{"start":0,"end":1,"text":"Hello"},
                                                                   {"start":1,"end":2.5,"text":"world."}]})");
  // The answer ends in a newline that neither the reply nor the written file keeps.
  model_.gemini().script(kCommandModel, {GeminiModelFixture::answer("Hello world.\n")});

  const auto reply = run(input);
  ASSERT_TRUE(reply) << reply.error();
  const fs::path output = dir_.path() / "talk.transcript.md";
  // Compared as text, which also fixes the order of the members. The path goes through a JSON dump
  // so that it is quoted and escaped as in the reply.
  EXPECT_EQ(json::write_text(*reply), R"({"success":true,"data":{"markdown_path":)" +
                                          nlohmann::json(output.string()).dump() +
                                          R"(,"transcript":{"content":"Hello world."}},"error":null})");
  EXPECT_EQ(test_support::file_text(output), "Hello world.");
  // The title and speaker names do not reach the model.
  const auto body = nlohmann::json::parse(model_.gemini().requests().at(0).body);
  // The request names no language, so the prompt is the one built for "auto".
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
            build_transcript_prompt({{0.0, 1.0, "Hello"}, {1.0, 2.5, "world."}}, "auto"));
}

TEST_F(TranscriptCommandTest, SecondRunReplacesTheFileAndChunksJoin) {
  // The second segment begins at 3600 s, a full 60 minutes after the first, and so falls into a
  // second chunk with its own model answer.
  const fs::path input = write("long.verbose.json", R"({"segments":[{"start":0,"end":1,"text":"a"},
                                                                   {"start":3600,"end":3601,"text":"b"}]})");
  // The old text has 43 characters and the new one 8, so a write that did not truncate the file
  // would leave a visible tail.
  write("long.transcript.md", "old content that is longer than the new one");
  model_.gemini().script(kCommandModel, {GeminiModelFixture::answer("One"), GeminiModelFixture::answer("Two")});
  const auto reply = run(input);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(test_support::file_text(dir_.path() / "long.transcript.md"), "One\n\nTwo");
  EXPECT_EQ(reply->data->transcript.content, "One\n\nTwo");
}

TEST_F(TranscriptCommandTest, FailuresInStepOrder) {
  // The file parses and has an element, but its start is a string, so no segment is left.
  write("empty.verbose.json", R"({"segments":[{"start":"0","end":1,"text":"a"}]})");
  write("broken.verbose.json", R"({"segments":[)");
  // 0xff cannot occur in UTF-8. The JSON syntax around it is complete, and the failure belongs to
  // the reading step, before parsing.
  write("bytes.verbose.json", "{\"segments\":\"\xff\"}");
  write("good.verbose.json", R"({"segments":[{"start":0,"end":1,"text":"a"}]})");
  // The name passes the ending check, so the failure comes from reading a directory.
  fs::create_directory(dir_.path() / "folder.verbose.json");
  const struct {
    const char* input;
    std::string error_start;
  } cases[] = {
      // The name is checked before the file, the file before the key.
      {"missing.json", "Transcript input must be a .verbose.json file"},
      {"missing.verbose.json", "Failed to read verbose.json: No such file or directory"},
      {"folder.verbose.json", "Failed to read verbose.json: Is a directory"},
      {"bytes.verbose.json", "Failed to read verbose.json: stream did not contain valid UTF-8"},
      {"broken.verbose.json", "Failed to parse verbose.json: "},
      {"empty.verbose.json", "No segments found in verbose.json"},
  };
  for (const auto& c : cases) {
    const auto reply = run(dir_.path() / c.input);
    ASSERT_FALSE(reply) << c.input;
    // Only the start is compared, because the parse error goes on with the parser's own detail.
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << c.input << ": " << reply.error();
  }
  // Covers all the cases together: none of these failures may cost a model request.
  EXPECT_EQ(model_.request_count(), 0U);
  EXPECT_FALSE(fs::exists(dir_.path() / "good.transcript.md"));
}

TEST_F(TranscriptCommandTest, ModelFailureWritesNothing) {
  const fs::path input = write("good.verbose.json", R"({"segments":[{"start":0,"end":1,"text":"a"}]})");
  write("good.transcript.md", "kept");
  // All three models need a refusal, since a failed model hands the chunk to the next. One reply
  // each is enough, as a bad request is not repeated on the same model.
  model_.gemini().script("gemini-3.1-flash-lite", {GeminiModelFixture::bad_request()});
  model_.gemini().script("gemini-3.5-flash", {GeminiModelFixture::bad_request()});
  model_.gemini().script("gemini-2.5-flash", {GeminiModelFixture::bad_request()});
  const auto reply = run(input);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Chunk 1/1 failed after trying all 3 models:\n")) << reply.error();
  // The earlier transcript survives because the output is touched only once the whole text exists.
  EXPECT_EQ(test_support::file_text(dir_.path() / "good.transcript.md"), "kept");
}

TEST_F(TranscriptCommandTest, UnwritableOutputIsReported) {
  const fs::path input = write("good.verbose.json", R"({"segments":[{"start":0,"end":1,"text":"a"}]})");
  // A directory in the place of the output blocks the write whatever rights the test runs with.
  // The model has already answered by then.
  fs::create_directory(dir_.path() / "good.transcript.md");
  model_.gemini().script(kCommandModel, {GeminiModelFixture::answer("Text")});
  const auto reply = run(input);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to write transcript markdown: Is a directory");
}

class TranscriptCommandWithoutKeyTest : public TranscriptCommandTest {
 protected:
  // Replaces the base SetUp and does not call it, so the key is never stored.
  void SetUp() override { start(false); }
};

TEST_F(TranscriptCommandWithoutKeyTest, KeyIsCheckedAfterTheFile) {
  // Both the file and the key are missing here, and the file error wins.
  EXPECT_TRUE(run(dir_.path() / "missing.verbose.json").error().starts_with("Failed to read verbose.json: "));
  const fs::path input = write("good.verbose.json", R"({"segments":[{"start":0,"end":1,"text":"a"}]})");
  const auto reply = run(input);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Gemini API key not configured");
  // The missing key is found before anything is sent.
  EXPECT_EQ(model_.request_count(), 0U);
  EXPECT_FALSE(fs::exists(dir_.path() / "good.transcript.md"));
}

}  // namespace
}  // namespace vexorant::commands::video_transcript
