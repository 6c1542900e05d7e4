// The parsed form of a JSON text or value that record readers walk: members keep their
// order and repeated names, numbers keep their kind (unsigned, negative, float), and every
// value keeps the offset where it starts in the text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexorant::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // integer from 0 to 2^64-1
  negative_integer,  // integer from -2^63 to -1
  floating,          // any other number
  string,
  array,
  object,
};

// Where a document came from: JSON text (positions, repeated names) or an already parsed
// value (no positions; a repeated name has already collapsed to its last value).
enum class Origin : std::uint8_t { text, value };

using NodeId = std::uint32_t;
inline constexpr NodeId no_node = 0xFFFFFFFFU;

// Arrays and objects may nest this deep; one level more fails.
inline constexpr int max_depth = 128;

struct Slice {
  std::uint32_t start;
  std::uint32_t length;
  bool decoded;  // held in the document's decoded-string store, not in the text
};

struct Node {
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint32_t offset = 0;      // first byte of the value in the text
  std::uint32_t end = 0;         // arrays and objects: offset of the closing bracket
  std::uint32_t count = 0;       // arrays and objects: number of elements or members
  NodeId first = no_node;        // arrays and objects: first element or member
  NodeId next = no_node;         // next element or member of the enclosing container
  std::uint32_t key_offset = 0;  // object members: first byte of the member name
  Slice key{};                   // object members: the member name
  union {
    std::uint64_t unsigned_value;
    std::int64_t negative_value;
    double float_value;
    Slice text;  // strings
  } value{};
};

struct Position {
  std::size_t line;
  std::size_t column;
};

class Document {
 public:
  // Parses one JSON value with optional whitespace around it. A syntax error is returned
  // as its text followed by " at line L column C". The document keeps a copy of the text.
  static std::expected<Document, std::string> parse(std::string_view text);
  // The same without the copy: `text` must outlive the document.
  static std::expected<Document, std::string> parse_borrowed(std::string_view text);
  // Takes over a parsed value; fails only when it nests deeper than `max_depth`.
  static std::expected<Document, std::string> from_value(const nlohmann::json& value);

  Origin origin() const { return origin_; }
  NodeId root() const { return 0; }
  const Node& node(NodeId id) const { return nodes_[id]; }
  std::size_t size() const { return nodes_.size(); }
  std::string_view view(Slice slice) const;
  // Line and column (both from 1, columns in bytes) of a text offset.
  Position position(std::uint32_t offset) const;

 private:
  friend class Parser;
  friend class ValueImporter;

  Origin origin_ = Origin::text;
  std::unique_ptr<std::string> owned_;  // the copy of the text, when the document keeps one
  std::string_view text_;               // the parsed text
  std::string decoded_;                 // strings that held escapes, and all strings of a value
  std::vector<Node> nodes_;
};

}  // namespace vexorant::json
