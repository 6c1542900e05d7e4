// A reader's view of one value of a document, and the reader error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/document.hpp"

namespace vexorant::json {

// A failed read: the error text and, for documents parsed from text, where it arose.
struct ReadError {
  std::string message;
  std::uint32_t offset = 0;
};

using Status = std::expected<void, ReadError>;
using ReadFailure = std::unexpected<ReadError>;

class Cursor;

// The elements of an array or the members of an object, in document order.
class Children {
 public:
  class iterator {
   public:
    iterator() = default;
    iterator(const Document* doc, NodeId id, bool buffered) : doc_(doc), id_(id), buffered_(buffered) {}
    Cursor operator*() const;
    iterator& operator++() {
      id_ = doc_->node(id_).next;
      return *this;
    }
    bool operator==(const iterator& other) const { return id_ == other.id_; }

   private:
    const Document* doc_ = nullptr;
    NodeId id_ = no_node;
    bool buffered_ = false;
  };

  Children(const Document* doc, NodeId first, std::size_t count, bool buffered)
      : doc_(doc), first_(first), count_(count), buffered_(buffered) {}

  iterator begin() const { return {doc_, first_, buffered_}; }
  iterator end() const { return {doc_, no_node, buffered_}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // All but the first entry (used for the members after the tag of a tagged array).
  Children rest() const;
  Children as_buffered() const { return {doc_, first_, count_, true}; }

 private:
  const Document* doc_;
  NodeId first_;
  std::size_t count_;
  bool buffered_;
};

class Cursor {
 public:
  // `buffered`: the value belongs to members that a tagged record held back while it
  // looked for its tag. Such values read a tag given as a variant number and report a
  // unit enum of the wrong type as an invalid type rather than a syntax error.
  Cursor(const Document& doc, NodeId id, bool buffered = false) : doc_(&doc), id_(id), buffered_(buffered) {}

  const Document& document() const { return *doc_; }
  NodeId id() const { return id_; }
  Kind kind() const { return node().kind; }
  bool boolean() const { return node().boolean; }
  std::uint64_t unsigned_value() const { return node().value.unsigned_value; }
  std::int64_t negative_value() const { return node().value.negative_value; }
  // Any number as a double (integers are converted to the nearest one).
  double number() const;
  std::string_view string() const { return doc_->view(node().value.text); }
  std::string_view key() const { return doc_->view(node().key); }
  std::size_t size() const { return node().count; }
  Children children() const { return {doc_, node().first, node().count, buffered_}; }

  bool from_text() const { return doc_->origin() == Origin::text; }
  bool buffered() const { return buffered_; }
  Cursor as_buffered() const { return {*doc_, id_, true}; }

  // Errors placed at the value, at its closing bracket, or at its member name.
  ReadFailure fail(std::string message) const { return ReadFailure(ReadError{std::move(message), node().offset}); }
  ReadFailure fail_at_end(std::string message) const { return ReadFailure(ReadError{std::move(message), node().end}); }
  ReadFailure fail_at_key(std::string message) const {
    return ReadFailure(ReadError{std::move(message), node().key_offset});
  }
  ReadFailure invalid_type(std::string_view expecting) const;
  ReadFailure invalid_value(std::string_view expecting) const;

  // What the value is, as the invalid-type and invalid-value errors name it:
  // "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"",
  // "sequence", "map".
  std::string found() const;

 private:
  const Node& node() const { return doc_->node(id_); }

  const Document* doc_;
  NodeId id_;
  bool buffered_;
};

inline Cursor Children::iterator::operator*() const { return {*doc_, id_, buffered_}; }

// Error texts shared by all readers.
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(std::size_t count, std::string_view expecting);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view value, std::span<const std::string_view> names);
// "struct X with 1 element" / "struct X with 3 elements".
std::string length_text(std::string_view expecting, std::size_t members);

// The final text of a read error: for text documents followed by " at line L column C".
std::string error_text(const ReadError& error, const Document& doc);

}  // namespace vexorant::json
