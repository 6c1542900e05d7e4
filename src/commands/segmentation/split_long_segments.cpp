// Scored break points, evenly spread boundaries and proportional piece times.
#include "commands/segmentation/split_long_segments.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "utils/cjk_ranges.hpp"
#include "utils/start_order.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::segmentation {

namespace {

using model::SubtitleSegment;

// Cuts each segment on its own in three steps: count its characters and pick a limit, choose cut
// positions by punctuation score, then give each piece a share of the time. Cut positions are
// character indexes and become byte offsets only when the text is sliced. The pieces of all
// segments go into one list that is sorted at the end.
constexpr double max_piece_duration = 5.0;
constexpr std::size_t cjk_char_limit = 25;
constexpr std::size_t latin_char_limit = 50;

// Narrower than the line grouper's width test: ideographs of extensions B to E do not count here.
bool is_cjk(std::int32_t c) {
  return utils::is_cjk_unified_ideograph(c) || utils::is_cjk_extension_a(c) || utils::is_kana(c) ||
         utils::is_hangul_syllable(c);
}

// Only the order of the scores matters, and 0 means no break. Of the white space characters, only
// the plain space is a break point.
int break_score(std::int32_t c) {
  switch (c) {
    case '!':
    case '.':
    case '?':
    case 0x3002:
    case 0xFF01:
    case 0xFF1F:  // 。 ！ ？
      return 100;
    case ',':
    case ':':
    case ';':
    case 0x3001:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:  // 、 ， ： ；
      return 80;
    case ' ':
      return 60;
    default:
      return 0;
  }
}

// A ceiling as a count: negative values and NaN give 0, values past the range saturate.
std::uint64_t ceil_count(double value) {
  const double up = std::ceil(value);
  if (!(up > 0.0)) return 0;
  // The largest 64-bit count has no exact double, so the test uses 2^64; casting a value that
  // large would be undefined.
  if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(up);
}

// `boundary` is the index just after the break character, so punctuation stays with the piece it
// ends.
struct Candidate {
  std::size_t boundary;
  int score;
  double off_middle;  // distance of the boundary from the middle between two ideal cuts
};

// The boundaries (character positions, ascending) at which the text of n characters is cut
// into `pieces` pieces.
std::vector<std::size_t> choose_boundaries(const std::vector<std::int32_t>& chars, std::uint64_t pieces) {
  const std::size_t n = chars.size();
  const double ideal = static_cast<double>(n) / static_cast<double>(pieces);
  // For 60 characters in 2 pieces this is 60 / 3 = 20, below the ideal 30, which leaves cuts room
  // to move. `pieces + 1` must not wrap to 0, hence the cap in the caller.
  const std::uint64_t spacing = static_cast<std::uint64_t>(n) / (pieces + 1);
  const std::uint64_t wanted = pieces - 1;

  std::vector<Candidate> candidates;
  // Boundaries run from 2 to n - 1, so no cut falls at the very end. Writing `i + 2 <= n` avoids
  // an unsigned underflow for small n.
  for (std::size_t i = 1; i + 2 <= n; ++i) {
    const int score = break_score(chars[i]);
    if (score == 0) continue;
    const std::size_t b = i + 1;
    candidates.push_back({b, score, std::fabs(std::fmod(static_cast<double>(b), ideal) - ideal / 2.0)});
  }
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.off_middle < b.off_middle;
  });

  std::vector<std::size_t> held;
  for (const Candidate& candidate : candidates) {
    if (held.size() >= wanted) break;
    const bool spaced = std::ranges::all_of(held, [&](std::size_t a) {
      const std::size_t distance = a > candidate.boundary ? a - candidate.boundary : candidate.boundary - a;
      return distance >= spacing;
    });
    if (spaced) held.push_back(candidate.boundary);
  }
  // Too few break points: cut at whole multiples of the ideal length.
  while (held.size() < wanted) {
    const double at = static_cast<double>(held.size() + 1) * ideal;
    const auto b = static_cast<std::size_t>(at);
    // This has to stop rather than skip: without a new entry `held.size()` stays the same and the
    // loop would try the same position forever. The result can thus hold fewer cuts than wanted.
    if (b == 0 || b >= n || std::ranges::find(held, b) != held.end()) break;
    held.push_back(b);
  }
  // The cuts were collected by score, but the caller slices from left to right.
  std::ranges::sort(held);
  return held;
}

void split_one(SubtitleSegment segment, std::vector<SubtitleSegment>& out) {
  // A view into `segment`, so the segment may be moved out only where the text is no longer read.
  const std::string_view text = segment.text;
  std::vector<std::int32_t> chars;
  std::vector<std::size_t> offsets;  // byte offset of each character, then the text's size
  std::size_t visible = 0;
  std::size_t cjk = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    const std::int32_t c = utils::next_code_point(text, pos);
    chars.push_back(c);
    if (!utils::is_white_space(c)) ++visible;
    if (is_cjk(c)) ++cjk;
  }
  // Makes `offsets[n]` valid, so a piece that runs to the end needs no special case.
  offsets.push_back(text.size());

  const std::size_t n = chars.size();
  const double duration = segment.end - segment.start;
  const bool mostly_cjk = visible > 0 && static_cast<double>(cjk) / static_cast<double>(visible) > 0.5;
  const std::size_t limit = mostly_cjk ? cjk_char_limit : latin_char_limit;
  // One character cannot be cut, however long it lasts; this also keeps an empty text away from
  // the divisions by n.
  if ((duration <= max_piece_duration && n <= limit) || n <= 1) {
    out.push_back(std::move(segment));
    return;
  }

  // For 12 s and 60 Latin characters, the time asks for 3 pieces and the length for 2, so 3 are
  // made.
  std::uint64_t pieces = std::max<std::uint64_t>(
      {2, ceil_count(duration / max_piece_duration), ceil_count(static_cast<double>(n) / static_cast<double>(limit))});
  // Only absurd durations reach the top of the range; keep one more piece countable.
  pieces = std::min(pieces, std::numeric_limits<std::uint64_t>::max() - 1);

  std::vector<std::size_t> cuts = choose_boundaries(chars, pieces);
  cuts.push_back(n);

  std::vector<SubtitleSegment> kept;
  std::size_t from = 0;
  double piece_start = segment.start;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::size_t to = cuts[i];
    const bool last = i + 1 == cuts.size();
    // In a segment from 10 s to 16 s with 60 characters, a cut at 20 falls at 10 + 6 * 20 / 60 =
    // 12 s. The last piece takes the segment's end itself, free of rounding.
    const double piece_end =
        last ? segment.end : segment.start + duration * static_cast<double>(to) / static_cast<double>(n);
    const std::string_view piece = utils::trim_white_space(text.substr(offsets[from], offsets[to] - offsets[from]));
    // A piece of nothing but white space leaves its time uncovered.
    if (!piece.empty()) kept.push_back({piece_start, piece_end, std::string(piece)});
    piece_start = piece_end;
    from = to;
  }
  // The text was all white space; the segment passes on as it came.
  if (kept.empty()) {
    out.push_back(std::move(segment));
    return;
  }
  for (SubtitleSegment& piece : kept) out.push_back(std::move(piece));
}

}  // namespace

std::vector<SubtitleSegment> split_long_segments(std::vector<SubtitleSegment> segments) {
  std::vector<SubtitleSegment> out;
  out.reserve(segments.size());
  for (SubtitleSegment& segment : segments) split_one(std::move(segment), out);
  // Stability keeps pieces with equal starts, such as those of a segment of zero duration, in text
  // order.
  utils::stable_sort_by_start(out, utils::UnorderedStarts::go_last);
  return out;
}

}  // namespace vexorant::commands::segmentation
