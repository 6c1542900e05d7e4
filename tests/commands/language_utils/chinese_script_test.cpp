// Script conversion of cue lists and the shared converters.
#include "commands/language_utils/chinese_script.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexorant::commands::language_utils {
namespace {

using model::SubtitleSegment;

// Only the exact tag zh-TW leads to Traditional text here. The other four rows, including a
// missing language and "en", expect Simplified, so Simplified is the fallback rather than leaving
// the text alone.
TEST(ChineseScript, TargetScriptFollowsTheLanguage) {
  struct Case {
    std::optional<std::string> language;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"zh-TW", "汉语说话", "漢語說話"},      {"zh-CN", "漢語說話", "汉语说话"},
      {"zh-tw", "漢語說話", "汉语说话"},  // the tag is compared exactly
      {std::nullopt, "漢語說話", "汉语说话"}, {"en", "頭髮 and 臺灣", "头发 and 台湾"},
  };
  for (const Case& c : cases) {
    const std::vector<SubtitleSegment> input{{1.25, 2.5, c.input}};
    const auto result = normalize_chinese_script(input, c.language);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->size(), 1u);
    // The whole segment is compared, so the times must come through untouched as well. 1.25 and
    // 2.5 are exact in binary, which makes plain equality fair.
    EXPECT_EQ((*result)[0], (SubtitleSegment{1.25, 2.5, c.output})) << c.language.value_or("(none)");
  }
}

TEST(ChineseScript, TextsWithoutUnifiedIdeographsStayByteForByte) {
  const std::vector<SubtitleSegment> input{
      {0.0, 1.0, "Hello, 123 -- OK?"},
      {1.0, 2.0, "\u3437"},  // extension A: the s2t table would change it
      {2.0, 3.0, "\xFF\xFE odd bytes"},
      {3.0, 4.0, ""},
  };
  // Both directions run, since the U+3437 cue tests the guard on the zh-TW pass, where the s2t
  // table applies.
  for (const char* language : {"zh-TW", "zh-CN"}) {
    const auto result = normalize_chinese_script(input, std::string(language));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, input) << language;
  }
  // An empty cue list is a success with an empty result, not an error.
  const auto empty = normalize_chinese_script({}, std::string("zh-TW"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ChineseScript, OrderTimesAndMixedCuesAreKept) {
  // The starts run 5, 1, 3 and the last cue ends before it begins, so any sorting or repair of
  // times would show.
  const std::vector<SubtitleSegment> input{
      {5.0, 6.0, "後來"},
      {1.0, 2.0, "plain"},
      {3.0, 2.0, "說\n話"},
  };
  const auto result = normalize_chinese_script(input, std::nullopt);
  ASSERT_TRUE(result.has_value());
  const std::vector<SubtitleSegment> expected{{5.0, 6.0, "后来"}, {1.0, 2.0, "plain"}, {3.0, 2.0, "说\n话"}};
  EXPECT_EQ(*result, expected);
}

TEST(ChineseScript, BytesThatAreNotUtf8AreKeptAroundConvertedText) {
  const auto t2s = t2s_converter();
  ASSERT_TRUE(t2s.has_value()) << t2s.error();
  // 說 is E8 AA AA in UTF-8. The stray E8 before it must not swallow its first byte, and the tail
  // is the same character cut one byte short.
  EXPECT_EQ((*t2s)->convert("\xE8說\xE8\xAA"), "\xE8说\xE8\xAA");  // a truncated sequence at the end
  EXPECT_EQ((*t2s)->convert(""), "");
}

TEST(ChineseScript, EveryThreadSharesOneConverter) {
  std::vector<const ScriptConverter*> seen(8, nullptr);
  std::vector<std::string> converted(8);
  {
    // The jthreads join when this inner block closes, so the checks below read both vectors only
    // after the last write. Each thread writes its own index, so no lock is needed.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, i] {
        const auto converter = s2t_converter();
        if (!converter) return;
        seen[i] = *converter;
        converted[i] = (*converter)->convert("头发");
      });
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Without this check, eight failed lookups would leave eight equal null pointers and pass the
    // comparison below.
    EXPECT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(converted[i], "頭髮");
  }
}

}  // namespace
}  // namespace vexorant::commands::language_utils
