// Fences, trailing commas and array salvage.
#include "commands/model_reply/reply_cleanup.hpp"

#include <cstddef>
#include <cstdint>

#include "json/document.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::model_reply {
namespace {

// Cuts and repairs a model's raw reply as plain text, so that a JSON parser can take what is left.
// The fence and comma functions only edit and check nothing. extract_json_array tries three cuts
// in order and lets parses_as_json_array judge the second and third. No state is kept between
// calls.
constexpr std::string_view kFence = "```";
constexpr std::size_t kExcerptBytes = 500;
// Step 3 of the salvage stops at prefixes this short.
constexpr std::size_t kShortestSalvage = 10;

// Drops white space at the end only. The pointer difference is the length of the leading white
// space, which holds because the trimmed view lies in the same buffer: "  a] " gives 2 + 2, so the
// first 4 bytes stay.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = utils::trim_white_space(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The end of the white space that starts at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    // Decoding moves a copy, so that `pos` stays on the first character that is not white space. A
    // negative code point ends the run too.
    std::size_t next = pos;
    const std::int32_t code_point = utils::next_code_point(text, next);
    if (code_point < 0 || !utils::is_white_space(code_point)) break;
    pos = next;
  }
  return pos;
}

}  // namespace

std::string strip_code_fences(std::string_view text) {
  const std::size_t first = text.find(kFence);
  if (first == std::string_view::npos) return std::string(utils::trim_white_space(text));
  std::string_view piece = text.substr(first + kFence.size());
  if (const std::size_t second = piece.find(kFence); second != std::string_view::npos) {
    piece = piece.substr(0, second);
  }
  // The tag counts only directly after the fence: "```json\n[1]\n```" gives "[1]", while a space
  // before "json" keeps the word in the result.
  if (piece.starts_with("json")) piece.remove_prefix(4);
  return std::string(utils::trim_white_space(piece));
}

std::string fix_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ',') {
      const std::size_t after = skip_white_space(text, pos + 1);
      if (after < text.size() && (text[after] == ']' || text[after] == '}')) {
        // Copies the white space and the bracket in one go, leaving out the comma. In "[1, ]" the
        // comma is at 2 and the bracket at 4, so 2 bytes from 3 are copied and the scan goes on at
        // 5.
        out.append(text.substr(pos + 1, after + 1 - (pos + 1)));
        pos = after + 1;
        continue;
      }
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
}

bool parses_as_json_value(std::string_view text) { return json::Document::parse_borrowed(text).has_value(); }

bool parses_as_json_array(std::string_view text) {
  const auto document = json::Document::parse_borrowed(text);
  return document && document->node(document->root()).kind == json::Kind::array;
}

std::optional<std::string> extract_json_array(std::string_view text) {
  const std::string_view trimmed = utils::trim_white_space(text);

  // A doubled closing bracket: the reply without its last one.
  if (const std::size_t last = trimmed.rfind(']'); last != std::string_view::npos) {
    const std::string_view before = trim_end(trimmed.substr(0, last));
    // White space between the two brackets is allowed: "[1] ]" gives "[1]".
    if (!before.empty() && before.back() == ']') return std::string(before);
  }

  // An array cut off after a complete object: closed after that object.
  if (const std::size_t last = trimmed.rfind('}'); last != std::string_view::npos) {
    // For example, [{"a":1},{"b" is cut after its last closing brace and becomes [{"a":1}]. If
    // that does not parse, the next step still gets the uncut text.
    std::string closed(trimmed.substr(0, last + 1));
    closed.push_back(']');
    if (parses_as_json_array(closed)) return closed;
  }

  // The longest prefix that is an array on its own, stepping back bracket by bracket.
  if (trimmed.size() > kShortestSalvage) {
    std::size_t end = trimmed.size();
    do {
      const std::string_view prefix = trimmed.substr(0, end);
      if (trim_end(prefix).ends_with(']') && parses_as_json_array(prefix)) return std::string(prefix);
      // The search leaves out the last byte, so `end` shrinks on each round and the loop must
      // finish. "[1,2,3,4,5] see [a]" fails at 19 bytes, then steps back to the bracket at 10 and
      // succeeds with 11.
      const std::size_t bracket = prefix.substr(0, end - 1).rfind(']');
      if (bracket == std::string_view::npos) break;
      end = bracket + 1;
    } while (end > kShortestSalvage);
  }
  return std::nullopt;
}

std::string_view reply_excerpt(std::string_view text) { return utils::prefix_within_bytes(text, kExcerptBytes); }

}  // namespace vexorant::commands::model_reply
