// Cutting a reply body that arrives in pieces into data lines: lines split between
// pieces, line endings, lines that are not data, characters split between pieces, the
// "[DONE]" marker, a last line without line feed, and payloads that do not parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/streaming_gemini/log_target.hpp"
#include "commands/streaming_gemini/sse_decoder.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

using test_support::LogCapture;

// Pushes pieces of an event stream into a GeminiSseDecoder and checks which chunks each push
// returns. The decoder keeps an unfinished line between pushes, so the table records the result
// after every piece and not just the total. Further tests cover the length bound on a line, which
// ends the reply with an error, and a payload that is not JSON, which is logged and skipped. The
// strings here wrap a text into one data line, without its line feed.
const std::string kOpen = R"(data: {"candidates":[{"content":{"parts":[{"text":")";
const std::string kClose = R"("}]}}]})";

// The text goes in without JSON escaping, which lets cases place raw or broken UTF-8 bytes in it;
// a quote or backslash would change the payload.
std::string data(std::string_view text) { return kOpen + std::string(text) + kClose; }

struct Case {
  std::string name;
  std::vector<std::string> pieces;
  // The texts of the chunks each push returns.
  std::vector<std::vector<std::string>> delivered;
  TEST_CASE_PRINTS_NAME(Case)
};

class SseDecoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(SseDecoderTest, DeliversEachCompleteDataLineOnce) {
  // One decoder serves all pieces of a case, since the state it carries from push to push is what
  // is tested.
  GeminiSseDecoder decoder;
  const Case& c = GetParam();
  // Each piece needs its own entry in delivered, an empty one if nothing is due yet; the loop
  // indexes both lists together.
  ASSERT_EQ(c.pieces.size(), c.delivered.size());
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    std::vector<std::string> texts;
    const auto chunks = decoder.push(c.pieces[i]);
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    for (const GeminiStreamChunk& chunk : *chunks) texts.push_back(chunk.text);
    EXPECT_EQ(texts, c.delivered[i]) << "after piece " << i;
  }
}

// Has to stay below kOpen and kClose: data() reads them while this constant is being initialized.
const std::string kHello = data("Hello");

// In OtherLinesAreSkipped, leaving out character 5 removes the space after "data:", and such a
// line is not taken as data. After "[DONE]" the rest of the piece is kept, not lost: in
// DoneWithBlanksAroundIt the first push returns nothing and the second returns "b" before its own
// "c". A cut-off character such as E4 BD becomes a single replacement character.
INSTANTIATE_TEST_SUITE_P(
    Pieces, SseDecoderTest,
    ::testing::Values(
        Case{"OneEventPerPiece", {data("a") + "\n\n", data("b") + "\n\n"}, {{"a"}, {"b"}}},
        Case{"LineSplitAcrossPieces", {kHello.substr(0, 20), kHello.substr(20) + "\n"}, {{}, {"Hello"}}},
        Case{"SplitRightBeforeTheLineFeed", {kHello, "\n\n"}, {{}, {"Hello"}}},
        Case{"CarriageReturnLineFeed", {data("a") + "\r\n\r\n" + data("b") + "\r", "\n\r\n"}, {{"a"}, {"b"}}},
        Case{"ConsecutiveDataLinesAreNotJoined", {data("a") + "\n" + data("b") + "\n\n"}, {{"a", "b"}}},
        Case{"OtherLinesAreSkipped",
             {": keep-alive\nevent: message\nid: 7\nretry: 10\n" + kHello.substr(0, 5) + kHello.substr(6) + "\n" +
              "DATA: x\n" + data("ok") + "\n"},
             {{"ok"}}},
        Case{"CharacterSplitBetweenPieces",
             {kOpen + "\xE4\xBD", "\xA0\xE5\xA5\xBD" + kClose + "\n"},
             {{}, {"\xE4\xBD\xA0\xE5\xA5\xBD"}}},
        Case{"CharacterSplitThreeWays",
             {kOpen + "x\xF0", "\x9F\x98", "\x80" + kClose + "\n"},
             {{}, {}, {"x\xF0\x9F\x98\x80"}}},
        Case{"InvalidBytesBecomeReplacementCharacters",
             {data("a\xFF") + "\n" + data("b\xE4\xBD") + "\n"},
             {{"a\xEF\xBF\xBD", "b\xEF\xBF\xBD"}}},
        Case{"LinesGrowingOverManyPieces",
             {kHello.substr(0, 7), kHello.substr(7, 9), kHello.substr(16, 1), kHello.substr(17) + "\n" + kOpen, "b",
              "c" + kClose + "\n"},
             {{}, {}, {}, {"Hello"}, {}, {"bc"}}},
        Case{"LastLineWithoutLineFeedWaits", {data("a") + "\n" + data("b")}, {{"a"}}},
        Case{"DoneHoldsBackTheRestUntilTheNextPiece",
             {data("a") + "\ndata: [DONE]\n" + data("b") + "\n", ": ping\n"},
             {{"a"}, {"b"}}},
        Case{"DoneWithBlanksAroundIt", {"data:   [DONE]  \n" + data("b") + "\n", data("c") + "\n"}, {{}, {"b", "c"}}},
        Case{"PayloadsWithoutTextDeliverNothing",
             {R"(data: {"usageMetadata":{"totalTokenCount":3}})"
              "\n" +
              data("") + "\n" + data("z") + "\n"},
             {{"z"}}}),
    test_support::CaseName{});

// A line that grows without end (a broken or hostile service) is cut at the bound, whether
// its pieces keep coming or its line feed comes at last; a line of the bound is taken.
TEST(SseDecoderLineBoundTest, ALineBeyondTheBoundBreaksTheReply) {
  const std::string line = data("0123456789");
  const std::string failure =
      "error decoding response body: an event line is longer than " + std::to_string(line.size() - 1) + " bytes";
  {
    // The bound equals the line's length without its line feed, so the line feed itself is not
    // counted.
    GeminiSseDecoder decoder(line.size());
    const auto chunks = decoder.push(line + "\n");
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    ASSERT_EQ(chunks->size(), 1U);
  }
  {
    GeminiSseDecoder decoder(line.size() - 1);
    // The bound applies to a line, not to a push: the short line passes and the 10 bytes after it
    // are carried over, to be counted with the next piece.
    ASSERT_TRUE(decoder.push(data("a") + "\n" + line.substr(0, 10)).has_value());
    EXPECT_EQ(decoder.push(line.substr(10) + "\n"), std::unexpected(failure));
  }
  {
    GeminiSseDecoder decoder(line.size() - 1);
    // Feeds all bytes but the last, which is exactly the bound and still accepted. The last byte
    // then fails at once, without waiting for a line feed.
    for (std::size_t at = 0; at + 1 < line.size(); ++at) ASSERT_TRUE(decoder.push(line.substr(at, 1)).has_value());
    EXPECT_EQ(decoder.push(line.substr(line.size() - 1)), std::unexpected(failure));
  }
}

TEST(SseDecoderLogTest, PayloadThatIsNotJsonIsLoggedAndSkipped) {
  // The capture is one shared instance, so lines logged by earlier tests would otherwise be
  // counted below.
  LogCapture::instance().clear();
  GeminiSseDecoder decoder;
  const auto chunks = decoder.push("data: {\"candidates\": oops\n" + data("after") + "\n");
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  ASSERT_EQ(chunks->size(), 1U);
  EXPECT_EQ((*chunks)[0].text, "after");
  const auto lines = LogCapture::instance().lines(log_target);
  ASSERT_EQ(lines.size(), 1U);
  // Only the start is compared, because the JSON parser's own message follows it.
  EXPECT_TRUE(lines[0].starts_with("WARN [Streaming] Failed to parse chunk: Parse error: Invalid JSON: ")) << lines[0];
}

}  // namespace
}  // namespace vexorant::commands::streaming_gemini
