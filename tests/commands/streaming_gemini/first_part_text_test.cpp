// The text of a whole Gemini reply, and the reply shapes that have none.
#include "commands/streaming_gemini/first_part_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexorant::commands::streaming_gemini {
namespace {

// Parses small replies and checks that first_part_text gives the text at
// candidates[0].content.parts[0], or nothing when a step on that path is missing or has the wrong
// type. An empty string counts as a text. A first part without text ends the search, even if a
// later part has one.
TEST(FirstPartText, ReadsOnlyTheFirstPartOfTheFirstCandidate) {
  struct Case {
    std::string reply;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}},{"content":{"parts":[{"text":"c"}]}}]})",
       "a"},
      {R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})", ""},
      {R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"b"}]}}]})", std::nullopt},
      {R"({"candidates":[{"content":{"parts":[{"text":7}]}}]})", std::nullopt},
      {R"({"candidates":[{"content":{"parts":[]}}]})", std::nullopt},
      {R"({"candidates":[{"content":{"parts":{"text":"a"}}}]})", std::nullopt},
      {R"({"candidates":[{"content":[{"parts":[{"text":"a"}]}]}]})", std::nullopt},
      {R"({"candidates":[{}]})", std::nullopt},
      {R"({"candidates":[]})", std::nullopt},
      {R"({"candidates":{"content":{"parts":[{"text":"a"}]}}})", std::nullopt},
      {R"([{"candidates":[]}])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    const nlohmann::json reply = nlohmann::json::parse(c.reply);
    // The result is only a view, so the parsed reply is kept in a variable that outlives it.
    const std::optional<std::string_view> text = first_part_text(reply);
    // Copies the view into a string only when there is one, so that nullopt and "" stay distinct
    // in the comparison.
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.reply;
  }
}

}  // namespace
}  // namespace vexorant::commands::streaming_gemini
