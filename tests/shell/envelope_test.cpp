// The message checks both hosts share: nesting, size, the count of values and repeated
// names are refused with the id the message names.
#include "shell/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::shell {
namespace {

// Builds seven JSON messages, six that each break a reading rule and one just inside the nesting
// limit, and passes them through read_envelope. A table pairs each text with its expected fault,
// or none, and its expected id. The loop checks success or failure first, because that decides
// whether the envelope or the error may be read.
TEST(EnvelopeTest, AMessageOutsideTheReadersRulesIsRefusedWithItsId) {
  const std::string deep = R"({"id":7,"cmd":"greet","args":{"x":)" + std::string(1000000, '[') +
                           std::string(1000000, ']') + "}}";
  // The enclosing objects count too: 2 of them and 126 arrays make 128 levels, which still pass.
  const std::string at_limit = R"({"id":8,"cmd":"greet","args":{"x":)" + std::string(126, '[') +
                               std::string(126, ']') + "}}";
  const std::string long_message = R"({"id":9,"cmd":"greet","args":{"x":")" + std::string(kMaxEnvelopeBytes, 'a') +
                                   "\"}}";
  std::string crowded = R"({"id":10,"cmd":"greet","args":{"x":[)";
  // One value too many: the loop adds kMaxEnvelopeValues ones and the closing text another.
  for (std::size_t i = 0; i < kMaxEnvelopeValues; ++i) crowded += "1,";
  crowded += "1]}}";
  struct Case {
    const std::string* text;
    std::optional<EnvelopeFault::Kind> fault;
    nlohmann::json id;
  };
  const std::string twice = R"({"id":3,"cmd":"a","cmd":"b"})";
  // Neither id can be preferred, so null is expected; `twice` repeats another name and keeps its
  // id.
  const std::string two_ids = R"({"id":3,"id":4,"cmd":"a"})";
  const std::string broken = R"({"id":5,"cmd":)";
  const Case cases[] = {
      {&deep, EnvelopeFault::Kind::syntax, 7},
      {&at_limit, std::nullopt, 8},
      {&long_message, EnvelopeFault::Kind::too_long, 9},
      {&crowded, EnvelopeFault::Kind::too_many_values, 10},
      {&twice, EnvelopeFault::Kind::repeated_name, 3},
      {&two_ids, EnvelopeFault::Kind::repeated_name, nullptr},
      {&broken, EnvelopeFault::Kind::syntax, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text->substr(0, 40));
    const auto envelope = read_envelope(*c.text);
    ASSERT_EQ(envelope.has_value(), !c.fault.has_value());
    if (envelope) {
      EXPECT_EQ(envelope->id, c.id);
      continue;
    }
    EXPECT_EQ(envelope.error().kind, *c.fault);
    EXPECT_EQ(envelope.error().id, c.id);
    EXPECT_FALSE(envelope.error().reason.empty());
  }
}

}  // namespace
}  // namespace vexorant::shell
