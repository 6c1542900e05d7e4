// Reading a pre-analysis answer: strict JSON syntax, lenient content, fresh ids, and the
// summary log line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/pre_analysis/log_target.hpp"
#include "commands/pre_analysis/response_parsing.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::pre_analysis {
namespace {

using test_support::LogCapture;

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, the RFC 4122 variant.
bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) return false;
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(PreAnalysisParsing, RefusesAnythingButOneJsonValue) {
  for (const std::string& answer : {
           std::string("```json\n{\"primary_language\": \"en\"}\n```"),
           std::string(R"({"primary_language": "en"} That is all.)"),
           std::string(R"({"primary_language": "en",})"),
           std::string(""),
           std::string("{\"primary_language\": \"\xff\"}"),
       }) {
    auto parsed = parse_pre_analysis_response(answer, {0, 1});
    ASSERT_FALSE(parsed.has_value()) << answer;
    EXPECT_EQ(parsed.error(), "Failed to parse JSON response");
  }
}

struct LanguageCase {
  std::string answer;
  std::string language;
};

TEST(PreAnalysisParsing, PrimaryLanguageFallsBackToAutoOnlyWhenNotAText) {
  const LanguageCase cases[] = {
      {"  \n{\"primary_language\": \"ja\"}\n  ", "ja"},
      {R"({"primary_language": ""})", ""},
      {R"({"primary_language": null})", "auto"},
      {R"({"primary_language": 7})", "auto"},
      {"[]", "auto"},
      {R"("zh")", "auto"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pre_analysis_response(c.answer, {});
    ASSERT_TRUE(parsed.has_value()) << c.answer;
    EXPECT_EQ(parsed->primary_language, c.language) << c.answer;
    EXPECT_TRUE(parsed->glossary.empty());
    EXPECT_TRUE(parsed->speakers.empty());
  }
}

TEST(PreAnalysisParsing, KeepsUsableGlossaryItemsAndSpeakersInOrderWithFreshIds) {
  const std::string answer = R"({
    "primary_language": "zh",
    "glossary": [
      {"term": "ThinkStation", "translation": "ThinkStation", "keep_original": true, "notes": "Product name"},
      {"term": "F1"},
      "not an object",
      {"term": "", "translation": "", "keep_original": "true"},
      {"term": "赛道", "translation": "track", "notes": 3}
    ],
    "speakers": [
      {"id": "Speaker 1", "voice_description": "Male, mid-range", "role": "Host", "gender": "male", "name": null},
      {"id": "Speaker 2"},
      {"id": "Speaker 1", "voice_description": "Female", "name": "Lin"}
    ]
  })";
  auto parsed = parse_pre_analysis_response(answer, {4, 2, 9});
  ASSERT_TRUE(parsed.has_value()) << parsed.error();

  ASSERT_EQ(parsed->glossary.size(), 3u);
  EXPECT_EQ(parsed->glossary[0].term, "ThinkStation");
  EXPECT_TRUE(parsed->glossary[0].keep_original);
  EXPECT_EQ(parsed->glossary[0].notes, "Product name");
  EXPECT_EQ(parsed->glossary[1].term, "");
  EXPECT_FALSE(parsed->glossary[1].keep_original);  // the text "true" is no flag
  EXPECT_EQ(parsed->glossary[2].translation, "track");
  EXPECT_EQ(parsed->glossary[2].notes, std::nullopt);

  ASSERT_EQ(parsed->speakers.size(), 2u);
  EXPECT_EQ(parsed->speakers[0].speaker_id, "Speaker 1");
  EXPECT_EQ(parsed->speakers[0].role, "Host");
  EXPECT_EQ(parsed->speakers[0].gender, "male");
  EXPECT_EQ(parsed->speakers[0].name, std::nullopt);
  EXPECT_EQ(parsed->speakers[1].speaker_id, "Speaker 1");
  EXPECT_EQ(parsed->speakers[1].name, "Lin");
  EXPECT_EQ(parsed->speakers[1].role, std::nullopt);

  std::set<std::string> ids;
  for (const auto& item : parsed->glossary) ids.insert(item.id);
  for (const auto& speaker : parsed->speakers) ids.insert(speaker.id);
  EXPECT_EQ(ids.size(), 5u);
  for (const auto& id : ids) EXPECT_TRUE(is_uuid_v4(id)) << id;

  EXPECT_EQ(parsed->analyzed_chunk_indices, (std::vector<std::size_t>{4, 2, 9}));
  EXPECT_EQ(parsed->content_summary, std::nullopt);

  auto again = parse_pre_analysis_response(answer, {});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->glossary[0].id, parsed->glossary[0].id);
  EXPECT_EQ(again->glossary[0].term, parsed->glossary[0].term);
}

struct SummaryCase {
  std::string answer;
  std::optional<model::ContentSummary> summary;
  std::string log_line;
};

TEST(PreAnalysisParsing, ContentSummaryIsPresentWheneverTheMemberIs) {
  const SummaryCase cases[] = {
      {R"({"content_summary": {"genre": "news", "key_themes": ["a", 1, "b"]}})",
       model::ContentSummary{"news", std::nullopt, std::nullopt, {"a", "b"}},
       "INFO [Sub:Analyze] Content summary: genre=Some(\"news\"), topic=None, style=None, themes=2"},
      {R"({"content_summary": null})", model::ContentSummary{},
       "INFO [Sub:Analyze] Content summary: genre=None, topic=None, style=None, themes=0"},
      {R"({"content_summary": {"genre": "科技\"评测\"", "topic": "a\\b\nc", "style": 5, "key_themes": "x"}})",
       model::ContentSummary{"科技\"评测\"", "a\\b\nc", std::nullopt, {}},
       "INFO [Sub:Analyze] Content summary: genre=Some(\"科技\\\"评测\\\"\"), topic=Some(\"a\\\\b\\nc\"), "
       "style=None, themes=0"},
      {R"({"primary_language": "en"})", std::nullopt, "DEBUG [Sub:Analyze] No content summary in response"},
  };
  for (const auto& c : cases) {
    LogCapture::instance().clear();
    auto parsed = parse_pre_analysis_response(c.answer, {});
    ASSERT_TRUE(parsed.has_value()) << c.answer;
    EXPECT_EQ(parsed->content_summary, c.summary) << c.answer;
    EXPECT_EQ(LogCapture::instance().lines(log_target), std::vector<std::string>{c.log_line}) << c.answer;
  }
}

}  // namespace
}  // namespace vexorant::commands::pre_analysis
