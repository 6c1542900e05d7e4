// The repeated-name check over whole documents: where the first repeat in the text is, and
// what is no repeat.
#include "json/unique_members.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexorant::json {
namespace {

// The check's answer as its final text, "" for none.
std::string repeat_in(const std::string& text) {
  auto doc = Document::parse(text);
  EXPECT_TRUE(doc.has_value()) << doc.error();
  if (!doc) return "not parsed";
  const std::optional<ReadError> repeat = find_repeated_member(*doc);
  return repeat ? error_text(*repeat, *doc) : "";
}

TEST(UniqueMembersTest, FindsTheFirstRepeatInTheTextAtItsName) {
  struct Case {
    const char* name;
    std::string text;
    std::string repeat;
  };
  const Case cases[] = {
      {"Unique", R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
      {"NotAnObject", R"([1,[2],"a","a"])", ""},
      {"AtTheRoot", R"({"a":1,"b":2,"a":3})", "duplicate field `a` at line 1 column 14"},
      {"InsideAnArrayElement", R"([{"k":1},{"k":1,"k":2}])", "duplicate field `k` at line 1 column 17"},
      // The deeper repeat stands first in the text, so it is the one named.
      {"FirstInTextOrder", "{\"o\":{\"x\":1,\"x\":2},\n\"o\":3}", "duplicate field `x` at line 1 column 13"},
      {"EscapedSpellingOfOneName", R"({"name":1,"n\u0061me":2})", "duplicate field `name` at line 1 column 11"},
      {"NamesDifferingInCase", R"({"id":1,"Id":2,"ID":3})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repeat_in(c.text), c.repeat);
  }
}

// One object's own names only: a repeat inside one of its values is none of its own.
TEST(UniqueMembersTest, OneObjectsOwnNamesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string repeat;
  };
  const Case cases[] = {
      {"RepeatInAValue", R"({"a":{"x":1,"x":2},"b":[{"k":1,"k":2}]})", ""},
      {"OwnRepeat", R"({"a":{"x":1,"x":2},"a":3})", "duplicate field `a` at line 1 column 20"},
      {"EscapedSpelling", R"({"args":1,"\u0061rgs":2})", "duplicate field `args` at line 1 column 11"},
      {"NotAnObject", R"([{"a":1,"a":2}])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const std::optional<ReadError> repeat = find_repeated_name(Cursor(*doc, doc->root()));
    EXPECT_EQ(repeat ? error_text(*repeat, *doc) : "", c.repeat);
  }
}

}  // namespace
}  // namespace vexorant::json
