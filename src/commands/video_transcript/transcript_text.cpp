// Line handling, the spacing rule and the hour chunks of transcripts.
#include "commands/video_transcript/transcript_text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/cjk_ranges.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::video_transcript {
namespace {

constexpr double kChunkSeconds = 3600.0;

// The marks of the spacing rule, as UTF-8 texts of single characters.
constexpr std::u32string_view kOpeningMarks = U"([{（【《「『“‘";
constexpr std::u32string_view kClosingMarks = U".,!?;:%)]}，。！？；：、%）】》」』”’";
constexpr std::u32string_view kFullWidthClosingMarks = U"，。！？；：、）】》」』”’";

bool is_one_of(std::int32_t code_point, std::u32string_view marks) {
  return code_point >= 0 && marks.find(static_cast<char32_t>(code_point)) != std::u32string_view::npos;
}

bool is_cjk(std::int32_t c) {
  return utils::is_cjk_unified_ideograph(c) || utils::is_cjk_extension_a(c) ||
         utils::is_cjk_compatibility_ideograph(c) || utils::is_kana(c) || utils::is_hangul_syllable(c);
}

// The first character that is not white space; an invalid byte sequence counts as a
// character of no class.
std::optional<std::int32_t> first_visible(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t c = utils::next_code_point(text, pos);
    if (!utils::is_white_space(c)) return c;
  }
  return std::nullopt;
}

// The last character that is not white space, found from the end so that a long running
// text is not walked again for every piece.
std::optional<std::int32_t> last_visible(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // Back over at most three continuation bytes to the start of the sequence.
    for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U; ++back) {
      --start;
    }
    std::size_t pos = start;
    const std::int32_t c = utils::next_code_point(text.substr(0, end), pos);
    if (pos != end) {
      // The bytes before `end` do not end a complete sequence: the last byte alone is an
      // invalid character.
      return -1;
    }
    if (!utils::is_white_space(c)) return c;
    end = start;
  }
  return std::nullopt;
}

bool needs_space(std::int32_t prev, std::int32_t next) {
  if (is_one_of(next, kClosingMarks)) return false;
  if (is_one_of(prev, kOpeningMarks)) return false;
  if (is_cjk(prev) && is_cjk(next)) return false;
  if (is_one_of(prev, kFullWidthClosingMarks)) return false;
  if (is_one_of(next, kFullWidthClosingMarks)) return false;
  return true;
}

}  // namespace

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string collapse_white_space(std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  auto close_word = [&](std::size_t word_end) {
    if (!out.empty()) out.push_back(' ');
    out.append(line.substr(word_start, word_end - word_start));
  };
  while (pos < line.size()) {
    const std::size_t here = pos;
    const std::int32_t c = utils::next_code_point(line, pos);
    if (utils::is_white_space(c)) {
      if (in_word) close_word(here);
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = here;
    }
  }
  if (in_word) close_word(line.size());
  return out;
}

void join_cue_texts(std::string& running, std::string_view piece) {
  if (!running.empty()) {
    const auto prev = last_visible(running);
    const auto next = first_visible(piece);
    if (prev && next && needs_space(*prev, *next)) running.push_back(' ');
  }
  running.append(piece);
}

std::vector<std::vector<model::SubtitleSegment>> split_segments_into_hour_chunks(
    const std::vector<model::SubtitleSegment>& segments) {
  std::vector<std::vector<model::SubtitleSegment>> chunks;
  std::vector<model::SubtitleSegment> current;
  double boundary = kChunkSeconds;
  for (const model::SubtitleSegment& segment : segments) {
    if (segment.end > boundary && !current.empty()) {
      chunks.push_back(std::move(current));
      current.clear();
      boundary += kChunkSeconds;
    }
    current.push_back(segment);
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace vexorant::commands::video_transcript
