// A lenient reader that writes back what it read as valid JSON.
#include "commands/subtitle_refine/json_repair.hpp"

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/document.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

// Reads malformed JSON by recursive descent and builds the corrected text as it goes.
// repair_json() finds the first bracket and hands it to value(), which picks a reader by the first
// character; the two container readers call value() again for what they hold. The readers share
// one position, which moves forward except when an error sets it back to the start of the
// offending token. Each returns its text with flags for a cut, and the enclosing container decides
// by them what to keep. The finished text is parsed once more before it is returned.
constexpr int kMaxDepth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte for an error text: printable ASCII as itself, anything else by its code.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", byte);
}

// The JSON number grammar, whole text.
bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size()) return false;
  // No further digit is taken after a leading zero: for 012 the scan stops at index 1 and the
  // final length check refuses it.
  if (text[i] == '0') {
    ++i;
  } else if (is_digit(text[i])) {
    while (i < text.size() && is_digit(text[i])) ++i;
  } else {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i >= text.size() || !is_digit(text[i])) return false;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !is_digit(text[i])) return false;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  return i == text.size();
}

// One value as written back. `cut`: the text ended inside it. `whole_when_cut`: a cut
// value still worth keeping (a string or a container, closed).
struct Piece {
  std::string text;
  bool cut = false;
  // Only object() reads this flag. array() drops whatever is cut, and at the top level neither
  // flag is looked at.
  bool whole_when_cut = false;
};

using Result = std::expected<Piece, std::string>;

class Repairer {
 public:
  explicit Repairer(std::string_view text) : text_(text) {}

  Result top_level(std::size_t start) {
    pos_ = start;
    return value(1);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (!at_end() && is_json_space(peek())) ++pos_;
  }

  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(fmt::format("{} at position {}", what, pos_));
  }

  Result value(int depth) {
    skip_space();
    if (at_end()) return Piece{{}, true, false};
    const char c = peek();
    if (c == '{' || c == '[') {
      // The outermost container has depth 1, so 128 nested levels pass and the 129th fails. This
      // also bounds the recursion between value(), array() and object().
      if (depth > kMaxDepth) return fail(fmt::format("Nesting deeper than {} levels", kMaxDepth));
      return c == '{' ? object(depth) : array(depth);
    }
    if (c == '"' || c == '\'') return string();
    if (c == '-' || is_digit(c)) return number();
    if (is_name_start(c)) return literal();
    return fail(fmt::format("Unexpected character {} where a value should start", shown(c)));
  }

  Result array(int depth) {
    ++pos_;
    std::string out = "[";
    bool first = true;
    while (true) {
      skip_space();
      if (at_end()) return Piece{out + "]", true, true};
      const char c = peek();
      if (c == ']') {
        ++pos_;
        return Piece{out + "]", false, true};
      }
      if (c == '}') {  // the wrong kind of bracket still closes the innermost container
        ++pos_;
        return Piece{out + "]", false, true};
      }
      // Commas read are skipped and written anew before each later element, so [1,,2,] and [1 2]
      // both come back as [1,2].
      if (c == ',') {
        ++pos_;
        continue;
      }
      auto element = value(depth + 1);
      if (!element) return element;
      // The array now counts as cut itself, so an array around it drops it in turn.
      // [{"a":1},{"a":2 gives [{"a":1}].
      if (element->cut) return Piece{out + "]", true, true};
      if (!first) out.push_back(',');
      out += element->text;
      first = false;
    }
  }

  Result object(int depth) {
    ++pos_;
    std::string out = "{";
    bool first = true;
    auto closed = [&](bool cut) { return Piece{out + "}", cut, true}; };
    while (true) {
      skip_space();
      if (at_end()) return closed(true);
      const char c = peek();
      if (c == '}') {
        ++pos_;
        return closed(false);
      }
      if (c == ']') {  // the wrong kind of bracket still closes the innermost container
        ++pos_;
        return closed(false);
      }
      if (c == ',') {
        ++pos_;
        continue;
      }

      std::string name;
      if (c == '"' || c == '\'') {
        auto quoted = string();
        if (!quoted) return quoted;
        // The rest of the name is unknown, so the member is dropped even though string() marks its
        // text as worth keeping.
        if (quoted->cut) return closed(true);
        name = std::move(quoted->text);
      } else if (is_name_start(c)) {
        const std::size_t start = pos_;
        while (!at_end() && is_name_char(peek())) ++pos_;
        if (at_end()) return closed(true);
        // No name character needs escaping in JSON, so quotes are enough. A name from string()
        // already carries its own.
        name = "\"" + std::string(text_.substr(start, pos_ - start)) + "\"";
      } else {
        return fail(fmt::format("Unexpected character {} where a member name should start", shown(c)));
      }

      skip_space();
      if (at_end()) return closed(true);
      // The colon is optional: {a 1} reads as {"a":1}.
      if (peek() == ':') ++pos_;
      skip_space();
      if (at_end()) return closed(true);

      std::string member_value;
      // The comma or bracket is only looked at and left for the next turn of the loop, so
      // {"a":,"b":1} becomes {"a":null,"b":1}.
      if (peek() == ',' || peek() == '}' || peek() == ']') {
        member_value = "null";
      } else {
        auto parsed = value(depth + 1);
        if (!parsed) return parsed;
        // {"a":1,"b":2. loses b because 2. is an unfinished number, while {"a":1,"b":"hel keeps b
        // as "hel".
        if (parsed->cut && !parsed->whole_when_cut) return closed(true);
        member_value = std::move(parsed->text);
        if (parsed->cut) {
          if (!first) out.push_back(',');
          out += name + ":" + member_value;
          return closed(true);
        }
      }
      if (!first) out.push_back(',');
      out += name + ":" + member_value;
      first = false;
    }
  }

  // A double quote inside a double-quoted string ends it only when what follows can
  // follow a string.
  bool ends_string_here() const {
    // Looks past white space without moving pos_. In "say "hi" now" the quotes around hi are
    // followed by h and n, so both are text; in "a" "b" the quote after a ends the string, because
    // another quote follows.
    std::size_t next = pos_ + 1;
    while (next < text_.size() && is_json_space(text_[next])) ++next;
    if (next >= text_.size()) return true;
    const char c = text_[next];
    return c == ',' || c == ':' || c == ']' || c == '}' || c == '"';
  }

  Result string() {
    const char quote = peek();
    ++pos_;
    std::string out = "\"";
    while (true) {
      if (at_end()) return Piece{out + "\"", true, true};
      const char c = peek();
      if (c == quote && (quote == '\'' || ends_string_here())) {
        ++pos_;
        return Piece{out + "\"", false, true};
      }
      if (c == '\\') {
        // A backslash as the last byte is dropped; written out, it would escape the closing quote.
        if (pos_ + 1 >= text_.size()) return Piece{out + "\"", true, true};
        const char escaped = text_[pos_ + 1];
        if (escaped == 'u') {
          std::size_t hex = 0;
          while (hex < 4 && pos_ + 2 + hex < text_.size() && is_hex(text_[pos_ + 2 + hex])) ++hex;
          if (hex == 4) {
            out.append(text_.substr(pos_, 6));
            pos_ += 6;
            continue;
          }
          if (pos_ + 2 + hex >= text_.size()) return Piece{out + "\"", true, true};  // cut inside the code
          out += "\\\\";  // not an escape after all: the backslash stands for itself
          ++pos_;
          continue;
        }
        switch (escaped) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            out.push_back('\\');
            out.push_back(escaped);
            break;
          case '\'':
            out.push_back('\'');
            break;
          default:
            out += "\\\\";
            // Only the backslash is passed, so the next turn reads the character after it by the
            // usual rules; a raw line break there still comes out escaped.
            ++pos_;
            continue;
        }
        pos_ += 2;
        continue;
      }
      ++pos_;
      switch (c) {
        case '"':
          out += "\\\"";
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
          // The cast matters for UTF-8: where char is signed, bytes from 0x80 up are negative and
          // would be escaped as control characters instead of copied.
          if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
          } else {
            out.push_back(c);
          }
      }
    }
  }

  Result number() {
    const std::size_t start = pos_;
    while (!at_end() &&
           (is_digit(peek()) || peek() == '-' || peek() == '+' || peek() == '.' || peek() == 'e' || peek() == 'E')) {
      ++pos_;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    // A complete number is kept even when the text ends right after it: [12 gives [12], while [12.
    // counts as cut and gives [].
    if (is_json_number(token)) return Piece{std::string(token), false, false};
    if (at_end()) return Piece{{}, true, false};  // cut inside the number
    pos_ = start;
    return fail(fmt::format("Invalid number '{}'", token));
  }

  Result literal() {
    const std::size_t start = pos_;
    while (!at_end() && is_name_char(peek())) ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    if (word == "true" || word == "True") return Piece{"true", false, false};
    if (word == "false" || word == "False") return Piece{"false", false, false};
    if (word == "null" || word == "None" || word == "undefined") return Piece{"null", false, false};
    if (at_end()) {
      // Whole words have returned above, so a match here is a shorter beginning such as tru or No.
      // That is a cut only at the end of the text; tru before a comma is an error.
      for (std::string_view known : {"true", "True", "false", "False", "null", "None", "undefined"}) {
        if (known.starts_with(word)) return Piece{{}, true, false};  // cut inside the word
      }
    }
    pos_ = start;
    return fail(fmt::format("Unexpected word '{}' where a value should start", word));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<std::string, std::string> repair_json(std::string_view text) {
  const std::size_t start = text.find_first_of("{[");
  if (start == std::string_view::npos) return std::unexpected(std::string("No JSON object or array found"));
  auto repaired = Repairer(text).top_level(start);
  if (!repaired) return std::unexpected(std::move(repaired.error()));
  // The parsed document serves only as a check, and the caller gets the repaired text itself. A
  // text that was cut off still counts as a success once it is closed.
  if (auto check = json::Document::parse(repaired->text); !check) {
    return std::unexpected(fmt::format("Repaired text is not valid JSON: {}", check.error()));
  }
  return std::move(repaired->text);
}

}  // namespace vexorant::commands::subtitle_refine
