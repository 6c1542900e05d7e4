// The Gemini model chains: their entries in order, the generationConfig text of every entry
// byte for byte, and the failure lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/io.hpp"
#include "model/model_chains.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

// Compares the model chains with literal expectations, so a changed id, order, limit or number
// format fails here. Each parameterised case calls one chain function and walks its entries beside
// the expected ones, turning every entry into its generationConfig and comparing the written text.
// The single tests after it cover what the chains do not show: the MIME member, replacing or
// omitting the thinking setting, separate storage for equal chains, and the text of the failure
// lines.
struct ChainEntry {
  const char* id;
  const char* display_name;
  const char* generation_config;  // without a MIME type
};

// The case keeps the chain function and not its result, so the chain is fetched inside the running
// test.
struct ChainCase {
  const char* name;
  ModelChain (*chain)();
  std::vector<ChainEntry> entries;
  TEST_CASE_PRINTS_NAME(ChainCase)
};

// These tails are macros because only adjacent string literals are joined by the compiler; a const
// char* constant could not be appended to the literals below. The long fraction is 0.95 rounded to
// single precision and then printed as a double, so the text changes if the value is held as a
// double from the start.
#define TAIL_BUDGET R"("thinkingConfig":{"thinkingBudget":0},"topK":40,"topP":0.949999988079071})"
#define TAIL_LEVEL R"("thinkingConfig":{"thinkingLevel":"low"},"topK":40,"topP":0.949999988079071})"
constexpr const char* kLowTemperatureBudget =
    R"({"maxOutputTokens":65536,"temperature":0.10000000149011612,)" TAIL_BUDGET;
// 1.0 is exact in both precisions and so prints short, unlike the 0.1 above and the 0.2 below.
constexpr const char* kFullTemperatureBudget = R"({"maxOutputTokens":65536,"temperature":1.0,)" TAIL_BUDGET;
constexpr const char* kTranscriptBudget = R"({"maxOutputTokens":65536,"temperature":0.20000000298023224,)" TAIL_BUDGET;
constexpr const char* kTranscriptLevel = R"({"maxOutputTokens":65536,"temperature":0.20000000298023224,)" TAIL_LEVEL;

class ModelChains : public testing::TestWithParam<ChainCase> {};

TEST_P(ModelChains, HoldTheirEntriesInOrderWithTheirGenerationConfigs) {
  const ModelChain chain = GetParam().chain();
  // This has to stop the test on a mismatch, because the loop uses the chain's index on the
  // expected list and a longer chain would read past its end.
  ASSERT_EQ(chain.size(), GetParam().entries.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const ChainEntry& expected = GetParam().entries[i];
    // Names the entry in a failure message, since every pass of the loop reports the same source
    // line.
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(chain[i].id, expected.id);
    EXPECT_EQ(chain[i].display_name, expected.display_name);
    EXPECT_EQ(chain[i].top_k, 40);
    EXPECT_EQ(chain[i].max_output_tokens, 65536);
    EXPECT_EQ(chain[i].context_limit, 1000000);
    const nlohmann::json config = generation_config_json(chain[i]);
    // The five are maxOutputTokens, temperature, thinkingConfig, topK and topP; context_limit is
    // checked above but does not go into the config.
    EXPECT_EQ(config.size(), 5U);
    // The record writer and the library's own writer give the same bytes.
    EXPECT_EQ(json::write_text(config), expected.generation_config);
    EXPECT_EQ(config.dump(), expected.generation_config);
  }
}

// PreAnalysis and Refine share their content: temperature 1.0 for the first model, 0.1 for the
// fallback. Transcript is the mixed chain: its first two entries carry a thinkingLevel and its
// last a thinkingBudget, so the form belongs to the entry and not to the chain.
INSTANTIATE_TEST_SUITE_P(
    Gemini, ModelChains,
    testing::Values(ChainCase{"Translation",
                              translation_models,
                              {{"gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", kLowTemperatureBudget},
                               {"gemini-2.5-flash", "Gemini 2.5 Flash", kLowTemperatureBudget}}},
                    ChainCase{"PreAnalysis",
                              pre_analysis_models,
                              {{"gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", kFullTemperatureBudget},
                               {"gemini-2.5-flash", "Gemini 2.5 Flash", kLowTemperatureBudget}}},
                    ChainCase{"Refine",
                              refine_models,
                              {{"gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", kFullTemperatureBudget},
                               {"gemini-2.5-flash", "Gemini 2.5 Flash", kLowTemperatureBudget}}},
                    ChainCase{"Transcript",
                              transcript_models,
                              {{"gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", kTranscriptLevel},
                               {"gemini-3.5-flash", "Gemini 3.5 Flash", kTranscriptLevel},
                               {"gemini-2.5-flash", "Gemini 2.5 Flash", kTranscriptBudget}}}),
    test_support::CaseName{});

TEST(GenerationConfig, TheMimeTypeAddsASixthMemberInNameOrder) {
  // nlohmann::json keeps object members sorted by name, which puts responseMimeType between
  // maxOutputTokens and temperature however late it is added.
  const nlohmann::json config = generation_config_json_with_mime(refine_models()[0], "application/json");
  EXPECT_EQ(config.size(), 6U);
  EXPECT_EQ(json::write_text(config),
            R"({"maxOutputTokens":65536,"responseMimeType":"application/json","temperature":1.0,)"
            R"("thinkingConfig":{"thinkingBudget":0},"topK":40,"topP":0.949999988079071})");
}

TEST(GenerationConfig, NoThinkingSettingSendsNoThinkingConfig) {
  // A copy, so clearing its thinking setting leaves the chain's own entry alone.
  GeminiModelConfig model = transcript_models()[0];
  model.thinking = std::monostate{};
  EXPECT_FALSE(generation_config_json(model).contains("thinkingConfig"));

  nlohmann::json config = nlohmann::json::object();
  add_thinking_config(ThinkingLevel::high, config);
  // The second call must replace the whole thinkingConfig object. Merging would leave
  // thinkingLevel beside thinkingBudget; the expected text holds only the budget of -1, and the
  // next call swaps it back to a level.
  add_thinking_config(ThinkingBudget{-1}, config);
  EXPECT_EQ(json::write_text(config), R"({"thinkingConfig":{"thinkingBudget":-1}})");
  add_thinking_config(ThinkingLevel::medium, config);
  EXPECT_EQ(json::write_text(config), R"({"thinkingConfig":{"thinkingLevel":"medium"}})");
}

TEST(GenerationConfig, ChainsWithEqualContentAreSeparateLists) {
  ASSERT_EQ(pre_analysis_models().size(), refine_models().size());
  // begin() and end() come from separate calls, so this works only while a chain function hands
  // out the same storage each time.
  EXPECT_TRUE(std::equal(pre_analysis_models().begin(), pre_analysis_models().end(), refine_models().begin()));
  EXPECT_NE(pre_analysis_models().data(), refine_models().data());
}

TEST(ModelFailureLines, OneLinePerFailedModelInTryOrder) {
  const std::vector<std::pair<std::string, std::string>> failures{{"Gemini 2.5 Flash-Lite", "HTTP 503: overloaded"},
                                                                  {"Gemini 2.5 Flash", "timeout: no reply"}};
  // Only the first separator is added by the function; a colon inside the message, as in "HTTP
  // 503: overloaded", passes through.
  EXPECT_EQ(model_failure_lines(failures), (std::vector<std::string>{"  - Gemini 2.5 Flash-Lite: HTTP 503: overloaded",
                                                                     "  - Gemini 2.5 Flash: timeout: no reply"}));
  EXPECT_TRUE(model_failure_lines({}).empty());
}

}  // namespace
}  // namespace vexorant::model
