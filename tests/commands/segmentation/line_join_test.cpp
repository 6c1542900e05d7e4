// The spacing between the pieces of a line.
#include "commands/segmentation/line_join.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexorant::commands::segmentation {
namespace {

// Joins the pieces of a line with join_line_pieces and checks where a space goes in. The choice
// depends on both neighbours: "end." takes a space before "Next", but "Hi!" takes none before "你".
// Pieces are trimmed first and blank ones drop out, so they leave no double or trailing space.
TEST(LineJoin, SpacesFollowTheJoiningRules) {
  struct Case {
    std::vector<std::string> pieces;
    std::string joined;
  };
  const Case cases[] = {
      {{"don", "'t"}, "don't"},
      {{"don", "\u2019t"}, "don\u2019t"},
      {{"rock'", "n"}, "rock'n"},
      {{"Hello", "world"}, "Hello world"},
      {{"word", ","}, "word,"},
      {{"(", "word"}, "(word"},
      {{"「", "好"}, "「好"},
      {{"【", "note"}, "【note"},
      {{"你", "好"}, "你好"},
      {{"Hi!", "你"}, "Hi!你"},
      {{"end.", "Next"}, "end. Next"},
      {{"end)", "next"}, "end) next"},
      {{"well", "-known"}, "well-known"},
      {{"wait", "\u2014"}, "wait\u2014"},
      {{"好", "。"}, "好。"},
      {{"3", "4"}, "3 4"},
      {{"word", "\"quote\""}, "word\"quote\""},
      {{"a-", "b"}, "a-b"},                 // a hyphen before a word gets no space
      {{"안녕", "하세요"}, "안녕 하세요"},  // Hangul letters are word characters
      {{"  padded  ", "\tpieces\n"}, "padded pieces"},
      {{"", "  ", "x", " "}, "x"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<model::WhisperWord> pieces;
    // Only the texts differ between cases; the times are set to zero for every piece.
    for (const std::string& text : c.pieces) pieces.push_back({0.0, 0.0, text});
    // The expected text doubles as the case's name in a failure message.
    EXPECT_EQ(join_line_pieces(pieces), c.joined) << c.joined;
  }
}

}  // namespace
}  // namespace vexorant::commands::segmentation
