// Writing records: declaration order in text, name order in values, null versus omitted
// members, tagged records with the tag first, and reading back what was written.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/fixtures.hpp"
#include "json/outcome.hpp"

namespace vexorant::json::test {
namespace {

// The third and fifth members, facts and completed_at, are empty. Job writes them as null, unlike
// Facts and Failure below, which leave absent members out.
const Job sample_job{"g1", Stage::running, std::nullopt, 100, std::nullopt};

TEST(RecordWriting, TextInDeclarationOrderValueInNameOrder) {
  EXPECT_EQ(write_text(sample_job),
            R"({"id":"g1","stage":"running","facts":null,"created_at":100,"completed_at":null})");
  // write_value builds an nlohmann::json, whose default object type sorts its keys, so the
  // declaration order is already lost before this text is made and completed_at moves to the
  // front.
  EXPECT_EQ(write_text(write_value(sample_job)),
            R"({"completed_at":null,"created_at":100,"facts":null,"id":"g1","stage":"running"})");
}

TEST(RecordWriting, AllOmittedMembersGiveAnEmptyObject) {
  EXPECT_EQ(write_text(Facts{}), "{}");
  EXPECT_EQ(write_text(write_value(Facts{})), "{}");
  const Facts facts{90.0, 12, 3, "en", std::nullopt};
  // The whole-number duration keeps its ".0". Without it the text would read back as an integer
  // token instead of a float.
  EXPECT_EQ(write_text(facts), R"({"duration":90.0,"file_size":12,"count":3,"language":"en"})");
  EXPECT_EQ(write_text(write_value(facts)), R"({"count":3,"duration":90.0,"file_size":12,"language":"en"})");
}

// Two rules for leaving a member out meet here: actions is a plain list and is dropped when empty,
// while chunks is an optional list and is dropped only when absent.
TEST(RecordWriting, OmittedWhenEmptyAndWhenAbsent) {
  Failure failure{"GEMINI_UNAVAILABLE", "down", std::nullopt, {}, true, std::nullopt};
  EXPECT_EQ(write_text(failure), R"({"code":"GEMINI_UNAVAILABLE","message":"down","recoverable":true})");
  failure.actions = {"Retry later"};
  failure.user_message = "Gemini is unavailable";
  // A list that is present but empty still counts as present, so chunks is now written as []
  // instead of vanishing.
  failure.chunks = std::vector<Chunk>{};
  EXPECT_EQ(write_text(failure),
            R"({"code":"GEMINI_UNAVAILABLE","message":"down","user_message":"Gemini is unavailable",)"
            R"("actions":["Retry later"],"recoverable":true,"chunks":[]})");
  EXPECT_EQ(write_text(write_value(failure)),
            R"({"actions":["Retry later"],"chunks":[],"code":"GEMINI_UNAVAILABLE","message":"down",)"
            R"("recoverable":true,"user_message":"Gemini is unavailable"})");
}

// JSON has no token for NaN or infinity, so both become null, which means the written text of a
// required float cannot be read back.
TEST(RecordWriting, NonFiniteFloatsAsNull) {
  const Cue cue{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), "a"};
  EXPECT_EQ(write_text(cue), R"({"start":null,"end":null,"text":"a"})");
  EXPECT_EQ(write_text(write_value(cue)), R"({"end":null,"start":null,"text":"a"})");
  // Read back, an optional float becomes absent and a required one fails.
  const Facts facts{std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(via_text<Facts>(write_text(facts)), "{}");
  // The prefix {"start": takes nine characters, so the null that fails sits at column 10.
  EXPECT_EQ(via_text<Cue>(write_text(cue)), "error: invalid type: null, expected f64 at line 1 column 10");
}

TEST(RecordWriting, TaggedRecordsTagFirstInText) {
  const Input input = SubtitleInput{std::nullopt, "a.srt", FromTask{"t1"}};
  EXPECT_EQ(write_text(input),
            R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"previous_task","task_id":"t1"}})");
  // In a value the tag gets no special place: "type" sorts after "source" and "srt_path" like an
  // ordinary key.
  EXPECT_EQ(write_text(write_value(input)),
            R"({"source":{"from":"previous_task","task_id":"t1"},"srt_path":"a.srt","type":"subtitle"})");
  EXPECT_EQ(write_text(Input{MediaInput{"a.mp4"}}), R"({"type":"media","path":"a.mp4"})");
  EXPECT_EQ(write_text(write_value(Input{MediaInput{"a.mp4"}})), R"({"path":"a.mp4","type":"media"})");
  // A variant without members still writes an object, holding just its tag.
  EXPECT_EQ(write_text(Origin{FromUser{}}), R"({"from":"user"})");
  EXPECT_EQ(write_text(Options{Render{Stage::done, std::nullopt, "medium"}}),
            R"({"type":"render","quality":"done","preset":"medium"})");
}

TEST(RecordWriting, EnumNames) {
  EXPECT_EQ(write_text(Stage::done), R"("done")");
  EXPECT_EQ(write_value(Stage::pending), "pending");
  EXPECT_EQ(enum_name(Stage::running), "running");
}

TEST(RecordWriting, AliasWrittenUnderTheMemberName) {
  // The input uses the key "text", which Word accepts for its member word. The integers 1 and 2
  // are read into floats, hence 1.0 and 2.0 below.
  const auto word = read_value<Word>({{"start", 1}, {"end", 2}, {"text", "hi"}});
  ASSERT_TRUE(word.has_value());
  EXPECT_EQ(write_text(write_value(*word)), R"({"end":2.0,"start":1.0,"word":"hi"})");
}

TEST(RecordWriting, InvalidUtf8IsReplacedNotThrown) {
  const Cue cue{0, 1, "bad \xff byte"};
  EXPECT_EQ(write_text(cue), "{\"start\":0.0,\"end\":1.0,\"text\":\"bad \xEF\xBF\xBD byte\"}");
  const nlohmann::json value = write_value(cue);
  // By default dump() throws on invalid UTF-8, so the bad byte must already be replaced by U+FFFD
  // (EF BF BD) when the value is built.
  EXPECT_NO_THROW((void)value.dump());
  EXPECT_EQ(value["text"], "bad \xEF\xBF\xBD byte");
}

TEST(RecordWriting, MessagesStayOneLine) {
  const Failure failure{"E", "he said \"no\"\nthen\tleft", std::nullopt, {}, false, std::nullopt};
  const std::string text = write_text(failure);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Inside the raw string \n and \t are a backslash and a letter, so the escapes themselves are
  // being matched.
  EXPECT_EQ(text, R"({"code":"E","message":"he said \"no\"\nthen\tleft","recoverable":false})");
}

// Whatever reads, written again, reads back to the same text.
TEST(RecordWriting, WrittenTextReadsBack) {
  // The inputs need not be in written form: the first gives its nested tag as 0 and the last uses
  // the alias "text". That is why only the second pass is compared for equality.
  const std::vector<std::pair<ReadPath, const char*>> inputs{
      {via_text<Input>, R"({"source":{"from":0,"task_id":"x"},"srt_path":"s","verbose_path":"v","type":"subtitle"})"},
      {via_text<Options>, R"(["render","done",null])"},
      {via_text<Options>, R"({"type":"render","quality":"done","crf":7,"preset":""})"},
      {via_text<Failure>, R"(["c","m","u",["a","b"],true,[[1,"0-1",0,1.5e-7,"e"]]])"},
      {via_text<Facts>, R"({"duration":1e16,"file_size":-5,"folder":"中文\u0001"})"},
      {via_text<Event>, R"({"target":"t","fields":{"z":[1,-1,0.5,true,null,{}],"a":"x"}})"},
      {via_text<Analysis>, R"({"chunks":[18446744073709551615],"first":0,"summary":{"count":-1}})"},
      {via_text<std::vector<Word>>, R"([{"start":0,"end":0.1,"text":"\ud83d\ude00"}])"},
  };
  for (const auto& [read, input] : inputs) {
    const std::string written = read(input);
    // With start position 0, rfind matches only a prefix, so "error" inside a string member would
    // not trip this check. Without it, a failed first read would be fed back in as input.
    ASSERT_EQ(written.rfind("error", 0), std::string::npos) << input << " -> " << written;
    EXPECT_EQ(read(written), written) << input;
  }
}

}  // namespace
}  // namespace vexorant::json::test
