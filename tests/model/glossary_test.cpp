// Glossary items and speaker profiles: presence of members, the array form, and the exact
// indented text that prompts carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/outcome.hpp"
#include "model/glossary.hpp"
#include "model/written_case.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using test::WrittenCase;

// Read and written again in the prompt form, or the error.
template <class T>
std::string via_prompt(std::string_view input) {
  // Reads from text and not from a parsed value, so errors carry a position and repeated names can
  // be noticed.
  const auto read = json::read_text<T>(input);
  // Writes the record back in the indented layout, or puts `error: ` before the message, so
  // success and failure share one return type. The prefix belongs to this helper, which is why the
  // direct calls further down expect messages without it.
  return read ? json::write_indented(*read) : "error: " + read.error();
}

// Used for both record types below, since the choice of type sits in the function pointer
// `via_prompt<T>` held by each case.
class GlossaryReading : public testing::TestWithParam<ReadCase> {};

TEST_P(GlossaryReading, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// Absent and null notes give the same output without a `notes` line, while empty notes are written
// as `""`; a test for emptiness in place of presence would lose that difference. `keep_original`
// has no default and takes only a JSON boolean, so neither "true" nor 1 will do. FirstMissingNamed
// lacks both `id` and `term` and reports `id`, the earlier one. Arrays need five places even when
// the notes are null: four values fail at column 18, the closing bracket.
INSTANTIATE_TEST_SUITE_P(
    Items, GlossaryReading,
    testing::Values(
        ReadCase{"WithoutNotes", via_prompt<GlossaryItem>,
                 R"({"id":"g1","term":"Kubernetes","translation":"K8s","keep_original":true})",
                 "{\n  \"id\": \"g1\",\n  \"term\": \"Kubernetes\",\n  \"translation\": \"K8s\",\n"
                 "  \"keep_original\": true\n}"},
        ReadCase{"NullNotesAreAbsent", via_prompt<GlossaryItem>,
                 R"({"id":"g","term":"t","translation":"u","keep_original":false,"notes":null})",
                 "{\n  \"id\": \"g\",\n  \"term\": \"t\",\n  \"translation\": \"u\",\n  \"keep_original\": false\n}"},
        ReadCase{"EmptyNotesAreWritten", via_prompt<GlossaryItem>,
                 R"({"id":"g","term":"t","translation":"u","keep_original":false,"notes":""})",
                 "{\n  \"id\": \"g\",\n  \"term\": \"t\",\n  \"translation\": \"u\",\n  \"keep_original\": false,\n"
                 "  \"notes\": \"\"\n}"},
        ReadCase{"WithoutKeepOriginal", via_prompt<GlossaryItem>, R"({"id":"g","term":"t","translation":"u"})",
                 "error: missing field `keep_original` at line 1 column 39"},
        ReadCase{"KeepOriginalAsText", via_prompt<GlossaryItem>,
                 R"({"id":"g","term":"t","translation":"u","keep_original":"true"})",
                 "error: invalid type: string \"true\", expected a boolean at line 1 column 56"},
        ReadCase{"KeepOriginalAsNumber", via_prompt<GlossaryItem>,
                 R"({"id":"g","term":"t","translation":"u","keep_original":1})",
                 "error: invalid type: integer `1`, expected a boolean at line 1 column 56"},
        ReadCase{"FirstMissingNamed", via_prompt<GlossaryItem>, R"({"translation":"u","keep_original":true})",
                 "error: missing field `id` at line 1 column 40"},
        ReadCase{"NullTerm", via_prompt<GlossaryItem>, R"({"id":"g","term":null})",
                 "error: invalid type: null, expected a string at line 1 column 18"},
        ReadCase{"RepeatedTerm", via_prompt<GlossaryItem>, R"({"id":"g","term":"a","term":"b"})",
                 "error: duplicate field `term` at line 1 column 22"},
        ReadCase{"ArrayOfFour", via_prompt<GlossaryItem>, R"(["g","t","u",true])",
                 "error: invalid length 4, expected struct GlossaryItem with 5 elements at line 1 column 18"},
        ReadCase{"ArrayOfFive", via_prompt<GlossaryItem>, R"(["g","t","u",true,null])",
                 "{\n  \"id\": \"g\",\n  \"term\": \"t\",\n  \"translation\": \"u\",\n  \"keep_original\": true\n}"},
        ReadCase{"ExtraMemberSkipped", via_prompt<GlossaryItem>,
                 R"({"confidence":0.9,"id":"g","term":"t","translation":"u","keep_original":true})",
                 "{\n  \"id\": \"g\",\n  \"term\": \"t\",\n  \"translation\": \"u\",\n  \"keep_original\": true\n}"},
        ReadCase{"ItemOfWrongType", via_prompt<GlossaryItem>, "7",
                 "error: invalid type: integer `7`, expected struct GlossaryItem at line 1 column 1"}),
    test_support::CaseName{});

// The three optional members are independent, so `name` can follow directly after
// `voice_description` when role and gender are absent or null. The array form gives them in the
// order role, gender, name, and needs all six places. With both ids absent the error names `id`.
// The extra `confidence` member is skipped and does not come back in the output.
INSTANTIATE_TEST_SUITE_P(
    Speakers, GlossaryReading,
    testing::Values(
        ReadCase{"RequiredOnly", via_prompt<SpeakerProfile>,
                 R"({"id":"s1","speaker_id":"Speaker 1","voice_description":"low, calm","confidence":1})",
                 "{\n  \"id\": \"s1\",\n  \"speaker_id\": \"Speaker 1\",\n  \"voice_description\": \"low, calm\"\n}"},
        ReadCase{"Everything", via_prompt<SpeakerProfile>, R"(["s","S1","v","host","female","Ada"])",
                 "{\n  \"id\": \"s\",\n  \"speaker_id\": \"S1\",\n  \"voice_description\": \"v\",\n"
                 "  \"role\": \"host\",\n  \"gender\": \"female\",\n  \"name\": \"Ada\"\n}"},
        ReadCase{"OnlyAName", via_prompt<SpeakerProfile>,
                 R"({"id":"s","speaker_id":"S1","voice_description":"v",)"
                 R"("role":null,"name":"Ada"})",
                 "{\n  \"id\": \"s\",\n  \"speaker_id\": \"S1\",\n  \"voice_description\": \"v\",\n"
                 "  \"name\": \"Ada\"\n}"},
        ReadCase{"WithoutSpeakerId", via_prompt<SpeakerProfile>, R"({"id":"s","voice_description":"v"})",
                 "error: missing field `speaker_id` at line 1 column 34"},
        ReadCase{"WithoutIdAndSpeakerId", via_prompt<SpeakerProfile>, R"({"voice_description":"v"})",
                 "error: missing field `id` at line 1 column 25"},
        ReadCase{"ArrayOfFive", via_prompt<SpeakerProfile>, R"(["s","S1","v",null,null])",
                 "error: invalid length 5, expected struct SpeakerProfile with 6 elements at line 1 column 24"}),
    test_support::CaseName{});

// Covers the named functions for lists and for single records. A list may mix the object and the
// array form from one element to the next, and a bad element fails the whole read instead of
// returning the items before it.
TEST(GlossaryLists, ReadInOrderAndStopAtTheFirstBadElement) {
  const auto items = deserialize_glossary_item_list(
      R"([{"id":"1","term":"a","translation":"b","keep_original":false},["2","c","d",true,"n"]])");
  ASSERT_TRUE(items.has_value()) << items.error();
  // Compares whole records in input order. The first item has no notes, the second got "n" from
  // the fifth place of its array.
  EXPECT_EQ(*items, (std::vector<GlossaryItem>{{"1", "a", "b", false, std::nullopt}, {"2", "c", "d", true, "n"}}));
  // An empty array is a valid list with no items, not an error.
  EXPECT_EQ(deserialize_glossary_item_list("[]"), std::vector<GlossaryItem>{});
  // The column counts from the start of the whole text, not of the element: the second element
  // opens at 26 and its closing brace stands at 35. The message does not say which element failed,
  // so the position is the only pointer to it.
  EXPECT_EQ(deserialize_glossary_item_list(R"([["1","a","b",true,null],{"id":"2"}])").error(),
            "missing field `term` at line 1 column 35");
  // A single object is not taken as a list of one. The type is refused at column 1, before its
  // members are looked at, so nothing is said about the absent `speaker_id`.
  EXPECT_EQ(deserialize_speaker_profile_list(R"({"id":"s"})").error(),
            "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(deserialize_speaker_profile_list(R"([["s","S1","v",null,null,null]])"),
            (std::vector<SpeakerProfile>{{"s", "S1", "v", std::nullopt, std::nullopt, std::nullopt}}));
  // The functions for single records accept the array form and report absent members just as the
  // list functions do.
  EXPECT_EQ(deserialize_glossary_item(R"(["1","a","b",true,null])"), (GlossaryItem{"1", "a", "b", true, std::nullopt}));
  EXPECT_EQ(deserialize_speaker_profile("{}").error(), "missing field `id` at line 1 column 2");
}

// Takes texts that were produced while the parameter list was evaluated, so the body only compares
// them.
class PromptText : public testing::TestWithParam<WrittenCase> {};

// The comparison covers line breaks, the two-space indent and the lack of a final newline, because
// this text goes into prompts as it stands.
TEST_P(PromptText, IsExact) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// Covers the function that writes into a writer supplied by the caller, where the list functions
// return a finished string.
std::string one_item_written_alone() {
  // The layout is chosen here by the caller and not by `serialize_glossary_item`; a different
  // layout would change the line breaks in the expected text.
  json::Writer writer(json::Layout::indented);
  serialize_glossary_item(writer, GlossaryItem{"g", "t", "u", false, "n"});
  // Called last, once the item is complete, to get the finished text out of the writer.
  return writer.take();
}

// Inside a list the braces are indented by two spaces and the members by four, one level deeper
// than for an item written alone. Elements are separated by a comma right after the closing brace.
// An empty list is `[]` on one line, with no break between the brackets. Quotes and tabs in notes
// are escaped, so `say "a"` becomes `say \"a\"` and the tab becomes `\t`, while Chinese characters
// are written as they are. The second speaker has only a gender, which shows that the absent role
// before it leaves no gap or stray comma.
INSTANTIATE_TEST_SUITE_P(
    Lists, PromptText,
    testing::Values(
        // The eight lines of a one-item glossary without notes.
        WrittenCase{"GlossaryOfOneItem",
                    serialize_glossary_item_list({{"3f2b8c1e-1d4a-4c6b-9a57-0e2f1c3d4b5a", "云原生", "cloud native",
                                                   false, std::nullopt}}),
                    "[\n"
                    "  {\n"
                    "    \"id\": \"3f2b8c1e-1d4a-4c6b-9a57-0e2f1c3d4b5a\",\n"
                    "    \"term\": \"云原生\",\n"
                    "    \"translation\": \"cloud native\",\n"
                    "    \"keep_original\": false\n"
                    "  }\n"
                    "]"},
        WrittenCase{
            "GlossaryOfTwoItems",
            serialize_glossary_item_list({{"1", "a", "b", true, "say \"a\"\tfirst"}, {"2", "c", "d", false, ""}}),
            "[\n"
            "  {\n"
            "    \"id\": \"1\",\n"
            "    \"term\": \"a\",\n"
            "    \"translation\": \"b\",\n"
            "    \"keep_original\": true,\n"
            "    \"notes\": \"say \\\"a\\\"\\tfirst\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"2\",\n"
            "    \"term\": \"c\",\n"
            "    \"translation\": \"d\",\n"
            "    \"keep_original\": false,\n"
            "    \"notes\": \"\"\n"
            "  }\n"
            "]"},
        WrittenCase{"EmptyGlossary", serialize_glossary_item_list({}), "[]"},
        WrittenCase{
            "SpeakersWithoutOptionalMembers",
            serialize_speaker_profile_list({{"s", "Speaker 1", "deep", std::nullopt, std::nullopt, std::nullopt},
                                            {"t", "Speaker 2", "high", std::nullopt, "female", std::nullopt}}),
            "[\n"
            "  {\n"
            "    \"id\": \"s\",\n"
            "    \"speaker_id\": \"Speaker 1\",\n"
            "    \"voice_description\": \"deep\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"t\",\n"
            "    \"speaker_id\": \"Speaker 2\",\n"
            "    \"voice_description\": \"high\",\n"
            "    \"gender\": \"female\"\n"
            "  }\n"
            "]"},
        WrittenCase{"EmptySpeakers", serialize_speaker_profile_list({}), "[]"},
        WrittenCase{"OneItemIntoAWriter", one_item_written_alone(),
                    "{\n  \"id\": \"g\",\n  \"term\": \"t\",\n  \"translation\": \"u\",\n  \"keep_original\": false,\n"
                    "  \"notes\": \"n\"\n}"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::model
