// Cue markup into drawn words and ASS overrides: the corners of tags, colours, override
// blocks and entities that the file table of the cue readers does not reach.
#include "commands/subtitle_burn/cue_markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_names.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

// Runs cue lines through convert_cue_markup and compares its two results: the drawn words, without
// tags and override blocks, and the script, where style and colour tags have become ASS overrides.
// Both join lines with the two characters \N. One test takes a corner from each table row, the
// next slides markup along a long line, and the last checks script_text_beside, which decides
// whether the script is worth keeping next to the drawn text.
struct MarkupCase {
  const char* name;
  // The views point into string literals, which live as long as the program, so the cases can be
  // copied and kept by the suite.
  std::vector<std::string_view> lines;
  std::string drawn;
  std::string script;
  TEST_CASE_PRINTS_NAME(MarkupCase)
};

class ConvertCueMarkup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(ConvertCueMarkup, GivesTheDrawnWordsAndTheirScript) {
  const CueMarkupText text = convert_cue_markup(GetParam().lines);
  EXPECT_EQ(text.drawn, GetParam().drawn);
  EXPECT_EQ(text.script, GetParam().script);
}

// A brace that stays text is drawn as a brace but written as a parenthesis in the script, where it
// would otherwise open an override block. ASS colours put blue first, so 0000ff becomes &HFF0000&,
// even without its #; the five digits of #12345 give no override at all.
INSTANTIATE_TEST_SUITE_P(
    Corners, ConvertCueMarkup,
    ::testing::Values(
        MarkupCase{"StrayClosingTagsSwitchNothing", {"</i>a</b> <b>b</b></b>"}, "a b", "a {\\b1}b{\\b0}"},
        MarkupCase{"StyleTagsAcrossLines", {"<i>one", "two</i>"}, "one\\Ntwo", "{\\i1}one\\Ntwo{\\i0}"},
        MarkupCase{"TagOnlyLinesBreakNoLine", {"<i>", "one", "</i>", "two"}, "one\\Ntwo", "{\\i1}one{\\i0}\\Ntwo"},
        MarkupCase{"FontWithoutColourRestoresNothing",
                   {"<font color=\"#ff0000\">a<font size=2>b</font>c</font>d"},
                   "abcd",
                   "{\\c&H0000FF&}abc{\\c}d"},
        MarkupCase{"UnreadableColourIsNoOverride",
                   {"<font color=#12345>a</font> <font color=\"rgb(1,2,3)\">b</font> <font color=0000ff>c</font>"},
                   "a b c",
                   "a b {\\c&HFF0000&}c{\\c}"},
        MarkupCase{"LessThanThatOpensNoTag",
                   {"a < b, a<b, <3>, x<", "<<i>y</i>"},
                   "a < b, a<b, <3>, x<\\N<y",
                   "a < b, a<b, <3>, x<\\N<{\\i1}y{\\i0}"},
        MarkupCase{"UnknownTagsGoTheirTextStays", {"x <br/> y <span class=\"a\">z</span>"}, "x  y z", "x  y z"},
        MarkupCase{"OverrideBlocksPassAndOtherBracesAreText",
                   {"{\\an8}{\\pos(10,20)}top {note} {\\unclosed"},
                   "top {note} {\\unclosed",
                   "{\\an8}{\\pos(10,20)}top (note) (\\unclosed"},
        MarkupCase{"EntitiesThatAreNoCharacters",
                   {"&#0; &#x1F; &#xD800; &#1114112; &#x1F600; &amp;amp; &AMP;"},
                   "&#0; &#x1F; &#xD800; &#1114112; \xF0\x9F\x98\x80 &amp; &AMP;",
                   "&#0; &#x1F; &#xD800; &#1114112; \xF0\x9F\x98\x80 &amp; &AMP;"},
        MarkupCase{"DecodedBracesStayText", {"&#123;\\b1&#125;x"}, "{\\b1}x", "(\\b1)x"}),
    test_support::CaseName{});

// Long runs of plain words are passed over in pieces: markup is found wherever it stands
// in them, at the start, inside a piece or across the end of one.
TEST(ConvertCueMarkupPositions, MarkupIsFoundAtEveryPlaceInALongLine) {
  struct Markup {
    std::string_view text;
    std::string drawn;
    std::string script;
  };
  const Markup markups[] = {
      {"<i>x</i>", "x", "{\\i1}x{\\i0}"},
      {"&lt;", "<", "<"},
      {"{\\an8}", "", "{\\an8}"},
  };
  for (const Markup& markup : markups) {
    // Each offset from 0 to 24 shifts the markup by one character, so that it meets the piece
    // boundaries in this range at different points. With <i>x</i> at offset 24 the line has 24 + 8
    // + 17 = 49 characters.
    for (std::size_t before = 0; before <= 24; ++before) {
      const std::string head(before, 'a');
      const std::string tail(17, 'b');
      const std::string line = head + std::string(markup.text) + tail;
      SCOPED_TRACE(line);
      // The view borrows from line, which therefore has to be a named string that outlives the
      // call.
      const CueMarkupText text = convert_cue_markup(std::vector<std::string_view>{line});
      EXPECT_EQ(text.drawn, head + markup.drawn + tail);
      EXPECT_EQ(text.script, head + markup.script + tail);
    }
  }
}

// A parenthesis for a brace, or \N for a real newline, is only another spelling of the drawn text
// and gives nullopt. An override such as {\i1} adds something, and then the whole script comes
// back.
TEST(ScriptTextBeside, OnlyWhenTheScriptSaysMoreThanTheDrawnText) {
  EXPECT_EQ(script_text_beside("a\\Nb {x}", "a\\Nb (x)"), std::nullopt);
  EXPECT_EQ(script_text_beside("a\nb", "a\\Nb"), std::nullopt);
  EXPECT_EQ(script_text_beside("a", "{\\i1}a"), "{\\i1}a");
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
