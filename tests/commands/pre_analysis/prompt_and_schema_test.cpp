// The fixed instruction text of the pre-analysis request and its response schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commands/pre_analysis/analysis_prompt.hpp"
#include "commands/pre_analysis/response_schema.hpp"
#include "support/file_text.hpp"

namespace vexorant::commands::pre_analysis {
namespace {

std::string golden(const std::string& name) {
  const std::filesystem::path file = std::string(PRE_ANALYSIS_GOLDEN_DIR) + "/" + name;
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << name;
  return test_support::file_text(file);
}

TEST(PreAnalysisPrompt, IsTheFixedTextByteForByte) {
  const std::string prompt = pre_analysis_prompt();
  EXPECT_EQ(prompt, golden("pre_analysis_prompt.txt"));
  EXPECT_EQ(prompt.size(), 2645u);
  EXPECT_TRUE(prompt.starts_with("You are an expert audio analyst."));
  EXPECT_TRUE(prompt.ends_with("- Ensure all JSON is valid and properly formatted"));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 69);
}

TEST(PreAnalysisSchema, WritesItsMembersInNameOrder) {
  EXPECT_EQ(
      pre_analysis_response_schema().dump(),
      R"({"properties":{"content_summary":{"properties":{"genre":{"type":"string"},"key_themes":{"items":{"type":"string"},)"
      R"("type":"array"},"style":{"type":"string"},"topic":{"type":"string"}},"required":["genre","topic","style",)"
      R"("key_themes"],"type":"object"},"glossary":{"items":{"properties":{"keep_original":{"type":"boolean"},)"
      R"("notes":{"type":"string"},"term":{"type":"string"},"translation":{"type":"string"}},"required":["term",)"
      R"("translation","keep_original"],"type":"object"},"type":"array"},"primary_language":{"description":)"
      R"("ISO 639-1 language code","type":"string"},"speakers":{"items":{"properties":{"gender":{"type":"string"},)"
      R"("id":{"type":"string"},"name":{"type":"string"},"role":{"type":"string"},"voice_description":)"
      R"({"type":"string"}},"required":["id","voice_description"],"type":"object"},"type":"array"}},"required":)"
      R"(["primary_language","glossary","speakers","content_summary"],"type":"object"})");
}

TEST(PreAnalysisSchema, EachCallGivesAValueOfItsOwn) {
  nlohmann::json first = pre_analysis_response_schema();
  const nlohmann::json second = pre_analysis_response_schema();
  first["properties"].erase("speakers");
  EXPECT_NE(first, second);
  EXPECT_EQ(second, pre_analysis_response_schema());
}

}  // namespace
}  // namespace vexorant::commands::pre_analysis
