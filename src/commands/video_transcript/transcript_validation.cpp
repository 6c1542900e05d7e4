// Checking and cleaning transcript replies.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "commands/video_transcript/transcript_validation.hpp"

#include <pcre2.h>

#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "commands/video_transcript/transcript_text.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::video_transcript {

// Decides whether a reply reads as running text rather than as subtitle cues, and reshapes a reply
// into paragraphs. The check and the clean-up are independent calls: each normalizes line breaks
// itself, and the clean-up judges nothing, so the check has to come first. Compiled pattern code
// is freed together with the last copy of the pattern that shares it.
struct LinePattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// The layout test starts at 41 non-empty lines, so short replies may use any line length. With 41
// lines, 23 short ones give a share of 0.561 and fail, while 22 give 0.537 and pass.
constexpr std::size_t kLineCountLimit = 40;
constexpr std::size_t kManyLines = 80;
constexpr std::size_t kShortLineCharacters = 33;
constexpr double kShortLineShare = 0.55;
constexpr std::size_t kFewBlankLines = 2;

}  // namespace

// A compile error is not reported here: PCRE2 returns a null code, which search() tests for.
LinePattern::LinePattern(std::string_view pattern) {
  auto compiled = std::make_shared<Code>();
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                 &error_code, &error_offset, nullptr);
  code_ = std::move(compiled);
}

bool LinePattern::search(std::string_view text) const {
  // A pattern that failed to compile matches nothing; the fixed patterns here compile.
  if (code_->code == nullptr) return false;
  // Match data is written during a match, so each call creates its own; only the compiled code is
  // shared between threads.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (data == nullptr) return false;
  // Text that is not valid UTF-8 makes the matcher report an error, taken as no match.
  const int result =
      pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  return result >= 0;
}

const LinePattern& transcript_timestamp_line_regex() {
  // (?m) lets ^ and $ match at each line, so one cue time inside a long reply is enough. The
  // fraction is required: a line "12:30" alone does not match.
  static const LinePattern pattern(R"((?m)^\s*(?:\d{1,2}:)?\d{2}:\d{2}[,.]\d{2,3}\s*$)");
  return pattern;
}

std::expected<void, std::string> validate_transcript_output(std::string_view reply) {
  const std::string normalized = normalize_line_breaks(reply);
  const std::string_view trimmed = utils::trim_white_space(normalized);
  if (trimmed.empty()) return std::unexpected(std::string("empty output"));
  if (trimmed.find("-->") != std::string_view::npos || transcript_timestamp_line_regex().search(trimmed)) {
    return std::unexpected(std::string("output contains subtitle timestamps"));
  }

  // Split from the untrimmed text, so blank lines at the start of the reply count as blank lines
  // too.
  const std::vector<std::string_view> lines = split_lines(normalized);
  std::size_t count = 0;
  std::size_t short_lines = 0;
  std::size_t blank_lines = 0;
  for (std::string_view line : lines) {
    const std::string_view content = utils::trim_white_space(line);
    if (content.empty()) {
      ++blank_lines;
      continue;
    }
    ++count;
    if (utils::count_characters(content) < kShortLineCharacters) ++short_lines;
  }
  if (count > kLineCountLimit) {
    const double share = static_cast<double>(short_lines) / static_cast<double>(count);
    // The second condition catches long cues: 81 lines of full length with two blank lines or
    // fewer are rejected even when none is short.
    if (share > kShortLineShare || (count > kManyLines && blank_lines <= kFewBlankLines)) {
      return std::unexpected(fmt::format("output still looks like subtitle cues ({} non-empty lines)", count));
    }
  }
  return {};
}

std::string clean_transcript_text(std::string_view reply) {
  const std::string normalized = normalize_line_breaks(reply);
  std::vector<std::string> paragraphs;
  std::string current;
  for (std::string_view line : split_lines(normalized)) {
    const std::string collapsed = collapse_white_space(line);
    if (!collapsed.empty()) {
      // Only non-empty lines get here, so the spacing rule has a visible character on both sides;
      // two lines that meet at CJK characters join without a space.
      join_cue_texts(current, collapsed);
    } else if (!current.empty()) {
      // Emptying the paragraph here means that further blank lines in a row add no empty
      // paragraphs.
      paragraphs.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) paragraphs.push_back(std::move(current));
  return fmt::format("{}", fmt::join(paragraphs, "\n\n"));
}

}  // namespace vexorant::commands::video_transcript
