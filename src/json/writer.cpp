// JSON text writer with the escaping and layout rules of all written records.
#include "json/writer.hpp"

#include <cstdint>
#include <cstring>

#include "json/float_text.hpp"
#include "json/utf8.hpp"

namespace vexorant::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool needs_escape(unsigned char c) { return c < 0x20U || c == '"' || c == '\\' || c >= 0x80U; }

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = kOnes * 0x80U;

// Whether any byte of the word is zero: the subtraction borrows into a byte's top bit
// below the first zero byte only.
constexpr bool holds_zero_byte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

// Whether one of eight bytes may need escaping: a control character, a quotation mark,
// a backslash, or a byte of a multi-byte sequence.
constexpr bool may_need_escape(std::uint64_t word) {
  return (word & kHighBits) != 0 || ((word - kOnes * 0x20U) & ~word & kHighBits) != 0 ||
         holds_zero_byte(word ^ (kOnes * '"')) || holds_zero_byte(word ^ (kOnes * '\\'));
}

// The end of the run from `pos` that goes out as it stands: plain ASCII, passed over eight
// bytes at a time, and well-formed multi-byte sequences.
std::size_t verbatim_run_end(std::string_view value, std::size_t pos) {
  while (pos < value.size()) {
    while (pos + 8 <= value.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, value.data() + pos, sizeof word);
      if (may_need_escape(word)) break;
      pos += 8;
    }
    const auto c = static_cast<unsigned char>(value[pos]);
    if (!needs_escape(c)) {
      ++pos;
    } else if (c >= 0x80U) {
      const utf8::Step s = utf8::step(value, pos);
      if (!s.valid) return pos;
      pos += s.length;
    } else {
      return pos;
    }
  }
  return pos;
}

}  // namespace

void append_quoted(std::string& out, std::string_view value) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t run = verbatim_run_end(value, pos);
    out.append(value, pos, run - pos);
    pos = run;
    if (pos == value.size()) break;
    const auto c = static_cast<unsigned char>(value[pos]);
    if (c >= 0x80U) {
      // An invalid sequence: the run ends only there.
      const utf8::Step s = utf8::step(value, pos);
      out.append(utf8::replacement);
      pos += s.length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(hex_digits[c >> 4U]);
        out.push_back(hex_digits[c & 0x0FU]);
    }
    ++pos;
  }
  out.push_back('"');
}

void Writer::separate() {
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_.push_back(',');
  ++counts_.back();
  if (layout_ == Layout::indented) {
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
  }
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  separate();
}

void Writer::close(char bracket) {
  const std::size_t count = counts_.back();
  counts_.pop_back();
  if (layout_ == Layout::indented && count > 0) {
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
  }
  out_.push_back(bracket);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::floating(double value) {
  before_value();
  append_float(out_, value);
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void Writer::key(std::string_view name) {
  separate();
  append_quoted(out_, name);
  out_ += layout_ == Layout::indented ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void Writer::end_array() { close(']'); }

}  // namespace vexorant::json
