// The JSON text reader (syntax, number kinds, string escapes, nesting limit, positions)
// and the import of already parsed values.
#include "json/document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "json/utf8.hpp"

namespace vexorant::json {

// Turns JSON text or an nlohmann::json value into one flat array of nodes, parents before their
// children, linked through first and next ids. parse copies the text and goes through
// parse_borrowed, which runs the recursive Parser; from_value runs ValueImporter instead. Strings
// are kept as slices of the text, or of the shared decoded_ buffer if they held escapes or were
// imported. Ids and offsets are used instead of pointers because both stores grow while they are
// filled. A document from parse_borrowed views the caller's text, which must outlive it.
std::string_view Document::view(Slice slice) const {
  const std::string_view store = slice.decoded ? std::string_view(decoded_) : text_;
  return store.substr(slice.start, slice.length);
}

Position Document::position(std::uint32_t offset) const {
  const std::string_view text = text_.substr(0, std::min<std::size_t>(offset, text_.size()));
  const auto line = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const auto last_break = text.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? text.size() + 1 : text.size() - last_break;
  return {line, column};
}

// Recursive descent over the text with pos_ as the only read position. Its methods return false on
// failure, and callers pass that straight up, so the message and offset set by fail reach run
// untouched.
class Parser {
 public:
  explicit Parser(Document& doc) : doc_(doc), in_(doc.text_) {}

  std::expected<void, std::string> run() {
    // Nodes and slices hold 32-bit offsets, so a longer text could not be addressed.
    if (in_.size() >= std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("JSON text too large");
    }
    skip_whitespace();
    // The outermost value has no name, so it gets an empty key; its node is the first one added
    // and has id 0.
    bool ok = value(0, Slice{}, 0);
    if (ok) {
      skip_whitespace();
      // One text holds exactly one value: "1 2" fails at the 2.
      if (!at_end()) ok = fail("trailing characters", pos_);
    }
    if (!ok) {
      const Position at = doc_.position(static_cast<std::uint32_t>(error_offset_));
      return std::unexpected(fmt::format("{} at line {} column {}", error_, at.line, at.column));
    }
    return {};
  }

 private:
  // Records the first error; always returns false so that callers can `return fail(...)`.
  bool fail(std::string_view message, std::size_t offset) {
    error_ = message;
    error_offset_ = offset;
    return false;
  }

  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }

  void skip_whitespace() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Takes the current position as the node's offset, so it must be called before the value's first
  // character is consumed. It returns an id, as a reference into nodes_ could dangle after the
  // next add.
  NodeId add(Kind kind, Slice key, std::size_t key_offset) {
    Node node;
    node.kind = kind;
    node.offset = static_cast<std::uint32_t>(pos_);
    node.key = key;
    node.key_offset = static_cast<std::uint32_t>(key_offset);
    doc_.nodes_.push_back(node);
    return static_cast<NodeId>(doc_.nodes_.size() - 1);
  }

  // Dispatches on the first character and adds the value's own node before those of its children.
  // The array and object readers rely on this to know a child's id in advance. Leading whitespace
  // must already be skipped.
  bool value(int depth, Slice key, std::size_t key_offset) {
    if (at_end()) return fail("EOF while parsing a value", pos_);
    switch (peek()) {
      case 'n':
        add(Kind::null, key, key_offset);
        return literal("null");
      case 't':
        doc_.nodes_[add(Kind::boolean, key, key_offset)].boolean = true;
        return literal("true");
      case 'f':
        add(Kind::boolean, key, key_offset);
        return literal("false");
      case '"': {
        const NodeId id = add(Kind::string, key, key_offset);
        Slice text{};
        if (!string(text)) return false;
        doc_.nodes_[id].value.text = text;
        return true;
      }
      case '[':
      case '{':
        // The outermost container has depth 0, so max_depth levels of brackets are accepted. The
        // limit bounds the recursion and with it the use of the call stack; scalars do not count.
        if (depth >= max_depth) return fail("recursion limit exceeded", pos_);
        return peek() == '[' ? array(depth, key, key_offset) : object(depth, key, key_offset);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(key, key_offset);
        return fail("expected value", pos_);
    }
  }

  // Checks the rest of `null`, `true` or `false`, whose first letter is at `pos_`.
  bool literal(std::string_view word) {
    // The first letter was matched by the switch in value, so the check starts at the second.
    ++pos_;
    for (std::size_t k = 1; k < word.size(); ++k, ++pos_) {
      if (at_end()) return fail("EOF while parsing a value", pos_);
      if (peek() != word[k]) return fail("expected ident", pos_);
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Needs at least one digit and advances the caller's cursor, not pos_. This rejects "1.", "-"
  // and "1e+".
  bool digits_after(std::size_t& cursor) {
    if (cursor >= in_.size()) return fail("EOF while parsing a value", cursor);
    if (!is_digit(in_[cursor])) return fail("invalid number", cursor);
    while (cursor < in_.size() && is_digit(in_[cursor])) ++cursor;
    return true;
  }

  bool number(Slice key, std::size_t key_offset) {
    // The node starts as a float and is changed to an integer kind below only if the number fits
    // one.
    const NodeId id = add(Kind::floating, key, key_offset);
    const std::size_t start = pos_;
    std::size_t cursor = pos_;
    const bool negative = in_[cursor] == '-';
    if (negative) ++cursor;
    if (cursor >= in_.size()) return fail("EOF while parsing a value", cursor);
    if (in_[cursor] == '0') {
      ++cursor;
      // JSON allows no leading zeros: "0" and "0.5" pass, "01" fails at the 1.
      if (cursor < in_.size() && is_digit(in_[cursor])) return fail("invalid number", cursor);
    } else if (!digits_after(cursor)) {
      return false;
    }
    // Marks where the integer digits stop, for the exact conversion below, which is used only
    // without a fraction or exponent.
    const std::size_t integer_end = cursor;
    bool is_float = false;
    if (cursor < in_.size() && in_[cursor] == '.') {
      ++cursor;
      if (!digits_after(cursor)) return false;
      is_float = true;
    }
    if (cursor < in_.size() && (in_[cursor] == 'e' || in_[cursor] == 'E')) {
      ++cursor;
      if (cursor < in_.size() && (in_[cursor] == '+' || in_[cursor] == '-')) ++cursor;
      if (!digits_after(cursor)) return false;
      is_float = true;
    }
    pos_ = cursor;
    Node& node = doc_.nodes_[id];
    if (!is_float) {
      std::uint64_t magnitude = 0;
      // The minus sign is skipped because from_chars accepts none for an unsigned type; the sign
      // is put back below.
      const char* first = in_.data() + (negative ? start + 1 : start);
      const auto parsed = std::from_chars(first, in_.data() + integer_end, magnitude);
      // Above 2^64 - 1 the conversion fails and the number is read as a double instead, with
      // possible loss of precision.
      if (parsed.ec == std::errc{}) {
        if (!negative) {
          node.kind = Kind::unsigned_integer;
          node.value.unsigned_value = magnitude;
          return true;
        }
        // "-0" and magnitudes beyond the signed range stay floats.
        if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63U) {
          node.kind = Kind::negative_integer;
          // Subtracting in unsigned arithmetic avoids overflow at the lowest value: a magnitude of
          // 2^63 wraps to itself and converts to -2^63, which has no positive signed counterpart
          // to negate.
          node.value.negative_value = static_cast<std::int64_t>(0 - magnitude);
          return true;
        }
      }
    }
    return float_value(node, start, cursor);
  }

  bool float_value(Node& node, std::size_t start, std::size_t end) {
    double value = 0.0;
    const auto parsed = std::from_chars(in_.data() + start, in_.data() + end, value);
    if (parsed.ec == std::errc::result_out_of_range) {
      // from_chars reports too large and too small alike and leaves the value unchanged. So
      // "1e400" is an error, while "1e-400" becomes 0.0 and "-1e-400" becomes -0.0.
      if (overflows(start, end)) return fail("number out of range", start);
      value = in_[start] == '-' ? -0.0 : 0.0;
    }
    node.value.float_value = value;
    return true;
  }

  // Whether an out-of-range number is too large (rather than too small) for a double:
  // the decimal exponent of its leading non-zero digit is positive.
  bool overflows(std::size_t start, std::size_t end) const {
    std::size_t cursor = start + (in_[start] == '-' ? 1 : 0);
    long long magnitude = 0;
    bool seen_nonzero = false;
    long long integer_digits = 0;
    while (cursor < end && is_digit(in_[cursor])) {
      if (in_[cursor] != '0' || seen_nonzero) {
        seen_nonzero = true;
        ++integer_digits;
      }
      ++cursor;
    }
    // The power of ten of the leading digit: "250" has three integer digits and gives 2. If the
    // integer part is zero, this is -1 until the fraction corrects it.
    magnitude = integer_digits - 1;
    if (cursor < end && in_[cursor] == '.') {
      ++cursor;
      long long zeros = 0;
      while (cursor < end && is_digit(in_[cursor])) {
        if (!seen_nonzero) {
          if (in_[cursor] == '0') {
            ++zeros;
          } else {
            seen_nonzero = true;
            // For "0.004" two zeros come before the 4, so the result is -3.
            magnitude = -(zeros + 1);
          }
        }
        ++cursor;
      }
    }
    long long exponent = 0;
    if (cursor < end && (in_[cursor] == 'e' || in_[cursor] == 'E')) {
      ++cursor;
      const bool minus = in_[cursor] == '-';
      if (in_[cursor] == '-' || in_[cursor] == '+') ++cursor;
      while (cursor < end) {
        // The cap keeps a very long exponent from overflowing; the real limits of a double lie
        // near 308 and -324, far below it.
        exponent = std::min<long long>(exponent * 10 + (in_[cursor] - '0'), 1'000'000'000LL);
        ++cursor;
      }
      if (minus) exponent = -exponent;
    }
    // The sign is enough, since numbers out of range lie far from 1 on either side: "0.004e400"
    // gives -3 + 400, which is positive, so it is too large.
    return magnitude + exponent > 0;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads exactly four hex digits and leaves pos_ after them: "00e9" builds up to 0xE9. On a bad
  // digit pos_ stays at that digit, so the error points to it.
  bool hex_escape(char32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const int digit = hex_value(peek());
      if (digit < 0) return fail("invalid escape", pos_);
      out = out * 16 + static_cast<char32_t>(digit);
    }
    return true;
  }

  // Reads the escape after a backslash (at `pos_`) into `out`.
  bool escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string", pos_);
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail("invalid escape", pos_ - 1);
    }
    char32_t first = 0;
    if (!hex_escape(first)) return false;
    // Values from 0xDC00 to 0xDFFF are the second half of a surrogate pair and cannot stand first.
    if (first >= 0xDC00U && first <= 0xDFFFU) return fail("lone leading surrogate in hex escape", pos_ - 1);
    if (first < 0xD800U || first > 0xDBFFU) {
      utf8::append_code_point(out, first);
      return true;
    }
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      if (peek() != expected) return fail("unexpected end of hex escape", pos_);
      ++pos_;
    }
    char32_t second = 0;
    if (!hex_escape(second)) return false;
    if (second < 0xDC00U || second > 0xDFFFU) return fail("lone leading surrogate in hex escape", pos_ - 1);
    // Each half carries ten bits above 0x10000. For D83D and DE00 that is 0x10000 + 0xF400 + 0x200
    // = 0x1F600.
    utf8::append_code_point(out, 0x10000U + ((first - 0xD800U) << 10U) + (second - 0xDC00U));
    return true;
  }

  // Reads a string literal starting at the quotation mark at `pos_`.
  bool string(Slice& result) {
    ++pos_;
    const std::size_t start = pos_;
    // Stays null while no escape is met, so a plain string is a slice of the text and nothing is
    // copied.
    std::string* decoded = nullptr;
    std::size_t decoded_start = 0;
    std::size_t run = pos_;  // start of the bytes not yet copied to `decoded`
    while (true) {
      if (at_end()) return fail("EOF while parsing a string", pos_);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') break;
      if (c == '\\') {
        if (decoded == nullptr) {
          decoded = &doc_.decoded_;
          // The buffer is shared by all strings of the document, so this string's slice begins at
          // the current end. One string is finished before the next starts, so their bytes never
          // mix.
          decoded_start = decoded->size();
        }
        // Copies the plain bytes before the backslash in one go; the run starts again after the
        // escape.
        decoded->append(in_, run, pos_ - run);
        ++pos_;
        if (!escape(*decoded)) return false;
        run = pos_;
      } else if (c < 0x20U) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      } else if (c >= 0x80U) {
        const utf8::Step s = utf8::step(in_, pos_);
        // Bad UTF-8 fails the parse, so slices of the text can be used later without repair.
        if (!s.valid) return fail("invalid unicode code point", pos_);
        pos_ += s.length;
      } else {
        ++pos_;
      }
    }
    if (decoded == nullptr) {
      result = Slice{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_ - start), false};
    } else {
      // Adds the plain bytes after the last escape; without this, the tail of the string would be
      // lost.
      decoded->append(in_, run, pos_ - run);
      result = Slice{static_cast<std::uint32_t>(decoded_start),
                     static_cast<std::uint32_t>(decoded->size() - decoded_start), true};
    }
    // Steps over the closing quotation mark, which the slice leaves out.
    ++pos_;
    return true;
  }

  // Appends a child to the parent's chain. The caller keeps the last child's id, so appending does
  // not walk the chain.
  void link(NodeId parent, NodeId& last, NodeId child) {
    if (last == no_node) {
      doc_.nodes_[parent].first = child;
    } else {
      doc_.nodes_[last].next = child;
    }
    last = child;
    ++doc_.nodes_[parent].count;
  }

  bool array(int depth, Slice key, std::size_t key_offset) {
    const NodeId id = add(Kind::array, key, key_offset);
    ++pos_;
    NodeId last = no_node;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a list", pos_);
    if (peek() != ']') {
      while (true) {
        // The next node added is the child itself, so the current node count is its id. It has to
        // be taken before the call, as nested values add more nodes.
        const auto child = static_cast<NodeId>(doc_.nodes_.size());
        if (!value(depth + 1, Slice{}, 0)) return false;
        link(id, last, child);
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing a list", pos_);
        if (peek() == ']') break;
        if (peek() != ',') return fail("expected `,` or `]`", pos_);
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing a value", pos_);
        // Checked here because value would report "expected value" for the bracket.
        if (peek() == ']') return fail("trailing comma", pos_);
      }
    }
    // The closing bracket's position, which fail_at_end reports. The node is looked up again by id
    // because the children may have made nodes_ reallocate.
    doc_.nodes_[id].end = static_cast<std::uint32_t>(pos_);
    ++pos_;
    return true;
  }

  bool object(int depth, Slice key, std::size_t key_offset) {
    const NodeId id = add(Kind::object, key, key_offset);
    ++pos_;
    NodeId last = no_node;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object", pos_);
    if (peek() != '}') {
      while (true) {
        if (peek() != '"') return fail("key must be a string", pos_);
        // Kept so that errors about a member can point to its name instead of its value.
        const std::size_t name_offset = pos_;
        Slice name{};
        if (!string(name)) return false;
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing an object", pos_);
        if (peek() != ':') return fail("expected `:`", pos_);
        ++pos_;
        skip_whitespace();
        const auto child = static_cast<NodeId>(doc_.nodes_.size());
        // The name is stored in the member's own node, so an object is a chain of values with
        // keys. Duplicate names are not checked here; both members are kept in order.
        if (!value(depth + 1, name, name_offset)) return false;
        link(id, last, child);
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing an object", pos_);
        if (peek() == '}') break;
        if (peek() != ',') return fail("expected `,` or `}`", pos_);
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing a value", pos_);
        if (peek() == '}') return fail("trailing comma", pos_);
      }
    }
    doc_.nodes_[id].end = static_cast<std::uint32_t>(pos_);
    ++pos_;
    return true;
  }

  Document& doc_;
  std::string_view in_;
  std::size_t pos_ = 0;
  std::string_view error_;
  std::size_t error_offset_ = 0;
};

// On failure the partly built document is dropped and only the error text, position included, is
// returned.
std::expected<Document, std::string> Document::parse_borrowed(std::string_view text) {
  Document doc;
  doc.origin_ = Origin::text;
  doc.text_ = text;
  // Records take about one node per 16 bytes of text.
  doc.nodes_.reserve(text.size() / 16 + 1);
  Parser parser(doc);
  if (auto done = parser.run(); !done) return std::unexpected(std::move(done.error()));
  return doc;
}

std::expected<Document, std::string> Document::parse(std::string_view text) {
  // The copy lives on the heap so that its address stays the same when the document is moved. A
  // std::string held directly may keep short texts inside itself, and the view would then point to
  // the old object.
  auto owned = std::make_unique<std::string>(text);
  auto doc = parse_borrowed(*owned);
  if (doc) doc->owned_ = std::move(owned);
  return doc;
}

// Copies an nlohmann::json tree into the same node form that Parser builds, so that readers work
// on both. Strings and names go into decoded_, so the document does not refer to the source value
// afterwards.
class ValueImporter {
 public:
  explicit ValueImporter(Document& doc) : doc_(doc) {}

  bool add(const nlohmann::json& value, int depth, std::string_view key) {
    Node node;
    node.key = store(key);
    switch (value.type()) {
      case nlohmann::json::value_t::null:
      // A discarded value is what nlohmann::json gives for a failed parse without exceptions; here
      // it reads as null.
      case nlohmann::json::value_t::discarded:
        node.kind = Kind::null;
        break;
      case nlohmann::json::value_t::boolean:
        node.kind = Kind::boolean;
        node.boolean = value.get<bool>();
        break;
      case nlohmann::json::value_t::number_unsigned:
        node.kind = Kind::unsigned_integer;
        node.value.unsigned_value = value.get<std::uint64_t>();
        break;
      case nlohmann::json::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        // A signed number may still be non-negative. It is filed as unsigned, as Parser does, so
        // the negative kind holds only values below zero.
        if (n >= 0) {
          node.kind = Kind::unsigned_integer;
          node.value.unsigned_value = static_cast<std::uint64_t>(n);
        } else {
          node.kind = Kind::negative_integer;
          node.value.negative_value = n;
        }
        break;
      }
      case nlohmann::json::value_t::number_float:
        node.kind = Kind::floating;
        node.value.float_value = value.get<double>();
        break;
      case nlohmann::json::value_t::string:
        node.kind = Kind::string;
        node.value.text = store(value.get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::array:
      // JSON has no binary type, so such a value becomes an array with one number per byte.
      case nlohmann::json::value_t::binary:
        node.kind = Kind::array;
        break;
      case nlohmann::json::value_t::object:
        node.kind = Kind::object;
        break;
    }
    doc_.nodes_.push_back(node);
    const auto id = static_cast<NodeId>(doc_.nodes_.size() - 1);
    if (node.kind != Kind::array && node.kind != Kind::object) return true;
    // The same limit as in Parser. The container's node is already added, but from_value discards
    // the whole document on failure.
    if (depth >= max_depth) return false;
    NodeId last = no_node;
    // Sets the links before the child exists: only its id is stored, and add then pushes the child
    // under that id as its first node. The nodes are reached by id because the recursion can make
    // nodes_ reallocate.
    const auto link = [&](NodeId child) {
      if (last == no_node) {
        doc_.nodes_[id].first = child;
      } else {
        doc_.nodes_[last].next = child;
      }
      last = child;
      ++doc_.nodes_[id].count;
    };
    if (value.is_binary()) {
      for (const std::uint8_t byte : value.get_binary()) {
        link(static_cast<NodeId>(doc_.nodes_.size()));
        if (!add(nlohmann::json(byte), depth + 1, {})) return false;
      }
    } else if (value.is_array()) {
      for (const auto& element : value) {
        link(static_cast<NodeId>(doc_.nodes_.size()));
        if (!add(element, depth + 1, {})) return false;
      }
    } else {
      // nlohmann::json keeps its members sorted by name, so they arrive in that order and without
      // duplicates.
      for (const auto& [name, member] : value.items()) {
        link(static_cast<NodeId>(doc_.nodes_.size()));
        if (!add(member, depth + 1, name)) return false;
      }
    }
    return true;
  }

 private:
  // Slices from here are always marked decoded, which makes view look in decoded_; array elements
  // pass an empty key and get a slice of length zero.
  Slice store(std::string_view text) {
    Slice slice{static_cast<std::uint32_t>(doc_.decoded_.size()), static_cast<std::uint32_t>(text.size()), true};
    doc_.decoded_.append(text);
    return slice;
  }

  Document& doc_;
};

std::expected<Document, std::string> Document::from_value(const nlohmann::json& value) {
  Document doc;
  doc.origin_ = Origin::value;
  ValueImporter importer(doc);
  // The depth limit is the only way add can fail, so one fixed message is enough; there is no text
  // in which to give a position.
  if (!importer.add(value, 0, {})) return std::unexpected(std::string("recursion limit exceeded"));
  return doc;
}

}  // namespace vexorant::json
