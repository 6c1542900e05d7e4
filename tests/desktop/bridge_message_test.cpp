// The window host's reading of one bridge message, without a window: a call is read as its
// value; a message outside the rules both hosts share is refused with its id and the
// headless host's reasons, and a message of tens of megabytes of tiny values is refused
// before anything is built from it.
#include "desktop/bridge_message.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/memory_peak.hpp"

namespace vexorant::desktop {
namespace {

using nlohmann::json;

// `{"id":<id>,"cmd":"greet","args":{"name":"Ada","pad":[1,1,…]}}` with `elements` ones.
std::string padded_call(int id, std::size_t elements, const std::string& head_break = "") {
  std::string message = "{\"id\":" + std::to_string(id) + "," + head_break + R"("cmd":"greet","args":{"name":"Ada","pad":[)";
  message.reserve(message.size() + 2 * elements + 3);
  for (std::size_t i = 0; i < elements; ++i) message += i == 0 ? "1" : ",1";
  message += "]}}";
  return message;
}

// Eleven tokens come before the array's first element (brackets, member names and the
// values beside them); a message holds at most 2^20.
constexpr std::size_t kElementsAtTheLimit = (std::size_t{1} << 20) - 11;

// Where the element one past the limit starts in `padded_call(id, …)`, from 1.
std::size_t refused_column(int id) {
  return padded_call(id, 0).size() - 3 + 2 * kElementsAtTheLimit + 1;
}

TEST(BridgeMessageTest, ACallIsReadAndAMessageOutsideTheRulesIsRefusedWithItsId) {
  struct Case {
    const char* name;
    std::string text;
    json id;
    std::optional<std::string> error;  // none: taken; a text ending in " " is the start of the error
  };
  const std::string past = "invalid JSON message: too many values at line ";
  const Case cases[] = {
      {"Call", R"({"id":1,"cmd":"greet","args":{"name":"Ada"}})", 1, std::nullopt},
      {"AtTheValueLimit", padded_call(2, kElementsAtTheLimit), 2, std::nullopt},
      {"OneValuePast", padded_call(3, kElementsAtTheLimit + 1), 3,
       past + "1 column " + std::to_string(refused_column(3))},
      {"OneValuePastOnTheSecondLine", padded_call(4, kElementsAtTheLimit + 1, "\n"), 4,
       past + "2 column " + std::to_string(refused_column(4) - 8)},
      {"NestedTooDeep", R"({"id":5,"cmd":"greet","args":{"x":)" + std::string(200, '[') + std::string(200, ']') + "}}",
       5, "invalid JSON message: "},
      {"Broken", R"({"id":6,"cmd":)", 6, "invalid JSON message: "},
      {"NameTwice", R"({"id":7,"cmd":"a","cmd":"b"})", 7, "duplicate field `cmd` at line 1 column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = read_bridge_message(c.text);
    if (!c.error) {
      ASSERT_TRUE(message) << message.error().error;
      EXPECT_EQ((*message)["id"], c.id);
      EXPECT_EQ((*message)["cmd"], "greet");
      continue;
    }
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().id, c.id);
    if (c.error->ends_with(' ')) {
      EXPECT_TRUE(message.error().error.starts_with(*c.error)) << message.error().error;
    } else {
      EXPECT_EQ(message.error().error, *c.error);
    }
  }
}

// A page's message of 40 MB holding 20,000,001 one-byte values: refused with the headless
// host's text, and reading it costs far less than the message itself.
TEST(BridgeMessageTest, AHugeMessageOfTinyValuesIsRefusedWithinBoundedMemory) {
  const std::string message = padded_call(8, 20'000'001);
  ASSERT_GT(message.size(), std::size_t{40'000'000});
  const test_support::MemoryPeak peak;
  const auto read = read_bridge_message(message);
  const std::uint64_t growth = peak.growth();
  std::printf("bridge message of %zu bytes: peak memory rose by %llu bytes\n", message.size(),
              static_cast<unsigned long long>(growth));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().id, 8);
  EXPECT_EQ(read.error().error,
            "invalid JSON message: too many values at line 1 column " + std::to_string(refused_column(8)));
  EXPECT_LT(growth, message.size());
}

}  // namespace
}  // namespace vexorant::desktop
