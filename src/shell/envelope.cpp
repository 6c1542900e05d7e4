// Message checks shared by the headless and the window host.
#include "shell/envelope.hpp"

#include <algorithm>
#include <optional>

#include "json/cursor.hpp"
#include "json/free_value.hpp"
#include "json/unique_members.hpp"
#include "shell/envelope_id.hpp"

namespace vexorant::shell {

namespace {

// The message's "id" when its root object names exactly one; null otherwise, since an
// answer must not be matched to a call the message does not name unambiguously.
nlohmann::json id_of(const json::Document& doc) {
  const json::Cursor root(doc, doc.root());
  if (root.kind() != json::Kind::object) return nullptr;
  std::optional<json::Cursor> id;
  for (const json::Cursor member : root.children()) {
    if (member.key() != "id") continue;
    if (id) return nullptr;
    id = member;
  }
  return id ? json::free_value(*id) : nlohmann::json();
}

// Where the first token past `kMaxEnvelopeValues` starts (strings, member names included,
// numbers, literals and brackets each count), none when the text holds fewer. A scan that
// builds nothing, so that a message is measured before it is parsed into nodes and values.
std::optional<std::size_t> past_value_limit(std::string_view text) {
  std::size_t tokens = 0;
  bool in_string = false;
  bool escaped = false;
  char previous = ',';  // the last byte outside strings that was not white space
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        previous = c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const bool starts_scalar = std::string_view("-0123456789tfn").find(c) != std::string_view::npos &&
                               std::string_view(",:[{").find(previous) != std::string_view::npos;
    if (c == '"' || c == '[' || c == '{' || starts_scalar) {
      if (++tokens > kMaxEnvelopeValues) return i;
    }
    in_string = c == '"';
    previous = c;
  }
  return std::nullopt;
}

// "line L column C" of a text offset, both from 1, columns in bytes, as the reader says it.
std::string position_text(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const auto line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
  const std::size_t last_break = before.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? offset + 1 : offset - last_break;
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::expected<Envelope, EnvelopeFault> read_envelope(std::string_view text) {
  if (text.size() > kMaxEnvelopeBytes) {
    return std::unexpected(EnvelopeFault{EnvelopeFault::Kind::too_long, envelope_id(text),
                                         "longer than " + std::to_string(kMaxEnvelopeBytes) + " bytes"});
  }
  // Counted before it is parsed, so that a message of millions of tiny values is refused
  // before any node is built for them.
  if (auto crowded = past_value_limit(text)) {
    return std::unexpected(EnvelopeFault{EnvelopeFault::Kind::too_many_values, envelope_id(text),
                                         "too many values at " + position_text(text, *crowded)});
  }
  // The record readers' own reader: the nesting limit holds for the whole message before
  // any value is built from it.
  auto doc = json::Document::parse_borrowed(text);
  if (!doc) return std::unexpected(EnvelopeFault{EnvelopeFault::Kind::syntax, envelope_id(text), doc.error()});
  nlohmann::json id = id_of(*doc);
  // Only the envelope is the host's to hold to unique names; inside the arguments the
  // command's readers decide.
  if (auto repeated = json::find_repeated_name(json::Cursor(*doc, doc->root()))) {
    return std::unexpected(
        EnvelopeFault{EnvelopeFault::Kind::repeated_name, std::move(id), json::error_text(*repeated, *doc)});
  }
  return Envelope{std::move(*doc), std::move(id)};
}

}  // namespace vexorant::shell
