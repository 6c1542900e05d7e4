// One-pass replacement, the cases where a looser replacement would differ.
#include "utils/text_replace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::utils {
namespace {

TEST(TextReplace, ReplacesInOnePassFromTheLeft) {
  struct Case {
    std::string text;
    std::string from;
    std::string to;
    std::string expected;
  };
  const Case cases[] = {
      {"a.srt", ".srt", ".verbose.json", "a.verbose.json"},
      {"x\\Ny\\Nz", "\\N", "\n", "x\ny\nz"},
      {"{start}-{end}", "{start}", "{end}", "{end}-{end}"},  // text put in is not searched again
      {"aaa", "aa", "b", "ba"},                              // matches do not overlap
      {"ab", "b", "bb", "abb"},                              // the value may hold the pattern
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},  // an empty pattern matches nothing
      {"", "a", "b", ""},
      {"abc", "abc", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text << " / " << c.from;
  }
}

}  // namespace
}  // namespace vexorant::utils
