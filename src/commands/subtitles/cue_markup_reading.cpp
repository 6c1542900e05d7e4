// Tags, entities and override blocks of cue lines, and the plain words they read as.
#include "commands/subtitles/cue_markup_reading.hpp"

#include <cstdint>
#include <cstring>

#include "commands/subtitles/subtitle_text.hpp"
#include "json/utf8.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\f'; }

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};

constexpr NamedEntity kNamedEntities[] = {
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", kNoBreakSpace},
    {"lrm", "\xE2\x80\x8E"},
    {"rlm", "\xE2\x80\x8F"},
};

bool is_markup_start(char c) { return c == '<' || c == '{' || c == '&'; }

// Whether any byte of the word equals `c`: a byte of the exclusive or is zero exactly
// there, and the subtraction borrows into its top bit only below such a byte.
constexpr bool holds_byte(std::uint64_t word, char c) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  const std::uint64_t x = word ^ (ones * static_cast<unsigned char>(c));
  return ((x - ones) & ~x & (ones * 0x80U)) != 0;
}

}  // namespace

std::optional<CueTag> read_cue_tag(std::string_view line, std::size_t pos) {
  const std::size_t close = line.find('>', pos + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = line.substr(pos + 1, close - pos - 1);
  if (inner.find('<') != std::string_view::npos || inner.empty()) return std::nullopt;
  CueTag tag;
  tag.end = close + 1;
  if (utils::is_ascii_digit(inner.front())) {
    if (!parse_timestamp(inner)) return std::nullopt;
    return tag;
  }
  if (inner.starts_with('/')) {
    tag.closing = true;
    inner.remove_prefix(1);
  }
  if (inner.empty() || !utils::is_ascii_alpha(inner.front())) return std::nullopt;
  std::size_t name_end = 0;
  while (name_end < inner.size() && !is_tag_space(inner[name_end]) && inner[name_end] != '.' &&
         inner[name_end] != '/') {
    ++name_end;
  }
  tag.name = utils::to_ascii_lower(inner.substr(0, name_end));
  tag.attributes = inner.substr(name_end);
  return tag;
}

std::optional<CueEntity> read_cue_entity(std::string_view line, std::size_t pos) {
  const std::size_t semicolon = line.find(';', pos + 1);
  if (semicolon == std::string_view::npos || semicolon - pos > 10) return std::nullopt;
  const std::string_view name = line.substr(pos + 1, semicolon - pos - 1);
  for (const NamedEntity& entity : kNamedEntities) {
    if (name == entity.name) return CueEntity{std::string(entity.text), semicolon + 1};
  }
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t code_point = 0;
  for (const char c : digits) {
    if (hex ? !utils::is_ascii_hex_digit(c) : !utils::is_ascii_digit(c)) return std::nullopt;
    const std::uint32_t digit = utils::is_ascii_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                                         : static_cast<std::uint32_t>(utils::ascii_lower(c) - 'a' + 10);
    code_point = code_point * (hex ? 16 : 10) + digit;
    if (code_point > 0x10FFFF) return std::nullopt;
  }
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  CueEntity entity{{}, semicolon + 1};
  json::utf8::append_code_point(entity.text, code_point);
  return entity;
}

std::size_t override_block_end(std::string_view line, std::size_t pos) {
  if (pos + 1 >= line.size() || line[pos] != '{' || line[pos + 1] != '\\') return std::string_view::npos;
  const std::size_t close = line.find('}', pos);
  return close == std::string_view::npos ? close : close + 1;
}

std::size_t markup_start_from(std::string_view line, std::size_t pos) {
  // Cue lines are mostly plain words, passed over eight bytes at a time.
  while (pos + 8 <= line.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, line.data() + pos, sizeof word);
    if (holds_byte(word, '<') || holds_byte(word, '{') || holds_byte(word, '&')) break;
    pos += 8;
  }
  while (pos < line.size() && !is_markup_start(line[pos])) ++pos;
  return pos;
}

void trim_tail_in_place(std::string& text, std::size_t from) {
  const std::string_view tail = std::string_view(text).substr(from);
  const std::string_view trimmed = utils::trim_white_space(tail);
  if (trimmed.size() == tail.size()) return;
  if (trimmed.data() != tail.data()) std::memmove(text.data() + from, trimmed.data(), trimmed.size());
  text.resize(from + trimmed.size());
}

namespace {

// Only the words: tags and override blocks read as nothing.
struct PlainSink {
  std::string& out;
  void text(std::string_view words) { out += words; }
  void hard_space() { out += kNoBreakSpace; }
  void tag(const CueTag&) {}
  void override_block(std::string_view) {}
};

}  // namespace

std::string plain_cue_text(std::span<const std::string_view> lines, std::string_view line_break,
                           const CueMarkupRules& rules) {
  // The words are gathered in room that stays with the thread, and the result takes just
  // their size: a file's cues are a hundred thousand texts that live side by side.
  thread_local std::string out;
  out.clear();
  CueMarkupState state;
  PlainSink sink{out};
  for (const std::string_view line : lines) {
    const std::size_t mark = out.size();
    if (mark > 0) out += line_break;
    const std::size_t line_at = out.size();
    read_cue_markup(line, rules, state, sink);
    trim_tail_in_place(out, line_at);
    // A line that reads nothing breaks no line.
    if (out.size() == line_at) out.resize(mark);
  }
  return std::string(out);
}

}  // namespace vexorant::commands::subtitles
