// Reading and writing any described type (and the plain kinds: texts, numbers, lists,
// free values): from JSON text or an already parsed value, to compact text, indented
// text or a JSON value. Include this header to declare and use records.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/codec.hpp"
#include "json/cursor.hpp"
#include "json/descriptor.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"

namespace vexorant::json {

// Reads T from the root of a parsed document. No partial value is returned on error.
template <class T>
std::expected<T, std::string> read_document(const Document& doc) {
  T out{};
  if (Status s = codec_for<T>::read(Cursor(doc, doc.root()), out); !s) {
    return std::unexpected(error_text(s.error(), doc));
  }
  return out;
}

// Reads T from JSON text; errors end with " at line L column C".
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto doc = Document::parse_borrowed(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_document<T>(*doc);
}

// Reads T from an already parsed value (a command argument).
template <class T>
std::expected<T, std::string> read_value(const nlohmann::json& value) {
  auto doc = Document::from_value(value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_document<T>(*doc);
}

// Compact text: no whitespace, members in declaration order.
template <class T>
std::string write_text(const T& value) {
  Writer w;
  codec_for<T>::write(w, value);
  return w.take();
}

// The indented form of prompts: two spaces per level, ": " after member names.
template <class T>
std::string write_indented(const T& value) {
  Writer w(Layout::indented);
  codec_for<T>::write(w, value);
  return w.take();
}

// The JSON value form; its objects keep members in name order.
template <class T>
nlohmann::json write_value(const T& value) {
  return codec_for<T>::to_value(value);
}

}  // namespace vexorant::json
