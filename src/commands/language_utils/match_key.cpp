// Matching keys and their similarity (longest common subsequence over characters).
#include "commands/language_utils/match_key.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::language_utils {

namespace {

// White space and the listed marks vanish from a key, so "don't" and "dont" both become "dont". A
// negative value, which stands for bytes that are not UTF-8, matches no case here.
bool is_dropped_from_key(std::int32_t c) {
  if (utils::is_white_space(c)) return true;
  switch (c) {
    // ASCII: ! " ' ( ) , - . / : ; < > ? [ ] _ { }
    case '!':
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '>':
    case '?':
    case '[':
    case ']':
    case '_':
    case '{':
    case '}':
    // 、 。 〈 〉 《 》
    case 0x3001:
    case 0x3002:
    case 0x3008:
    case 0x3009:
    case 0x300A:
    case 0x300B:
    // ！ ， ： ； ？
    case 0xFF01:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
    // ‘ ’ “ ”
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
      return true;
    default:
      return false;
  }
}

// The byte length is an upper bound for the number of characters, so the reserve covers the whole
// walk.
std::vector<std::int32_t> code_points(std::string_view text) {
  std::vector<std::int32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(utils::next_code_point(text, pos));
  return out;
}

}  // namespace

// The whole text is converted before the walk, which then drops or lower-cases one character at a
// time: "Hello, World!" gives "helloworld".
std::string normalize_for_match(std::string_view text, const ScriptConverter& t2s) {
  const std::string simplified = t2s.convert(text);
  std::string key;
  key.reserve(simplified.size());
  for (std::size_t pos = 0; pos < simplified.size();) {
    // The start is noted before `next_code_point` moves `pos`, so that the character's own bytes
    // can be cut out and copied unchanged.
    const std::size_t at = pos;
    const std::int32_t c = utils::next_code_point(simplified, pos);
    if (is_dropped_from_key(c)) continue;
    const std::string_view character = std::string_view(simplified).substr(at, pos - at);
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if (c >= 0 && c < 0x80) {
      key += character;
    } else if (c < 0) {
      key += character;  // not UTF-8: kept as it is
    } else {
      // One character at a time, so that no neighbour changes the mapping (final sigma).
      key += utils::to_lower(character);
    }
  }
  return key;
}

std::expected<std::string, std::string> normalize_for_match(std::string_view text) {
  auto converter = t2s_converter();
  if (!converter) return std::unexpected(converter.error());
  // The first dereference opens the expected, the second follows the pointer to the shared
  // converter.
  return normalize_for_match(text, **converter);
}

bool texts_similar(std::string_view a, std::string_view b) {
  // An empty string is found in every string, so without this test the containment test below
  // would match an empty key with anything.
  if (a.empty() || b.empty()) return false;
  if (b.find(a) != std::string_view::npos || a.find(b) != std::string_view::npos) return true;
  const std::vector<std::int32_t> left = code_points(a);
  const std::vector<std::int32_t> right = code_points(b);
  const std::size_t shorter = std::min(left.size(), right.size());
  // Keys this short match by containment alone; one shared character out of two would say too
  // little.
  if (shorter < 3) return false;
  // Two rows are enough for the subsequence table: `previous[j]` is the common length of the
  // characters of `left` handled so far and the first j of `right`. Column 0 stays 0 in both rows.
  std::vector<std::size_t> previous(right.size() + 1, 0);
  std::vector<std::size_t> current(right.size() + 1, 0);
  for (const std::int32_t x : left) {
    for (std::size_t j = 1; j <= right.size(); ++j) {
      current[j] = x == right[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    // The finished row becomes `previous`. The stale values now in `current` are overwritten from
    // j = 1 upwards before they are read.
    std::swap(previous, current);
  }
  const double common = static_cast<double>(previous[right.size()]);
  // "abcd" and "abxd" share 3 of 4 characters, exactly 0.75, and match; "abc" and "abx" share 2 of
  // 3 and do not.
  return common / static_cast<double>(shorter) >= 0.75;
}

}  // namespace vexorant::commands::language_utils
