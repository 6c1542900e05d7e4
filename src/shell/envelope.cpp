// Message checks shared by the headless and the window host.
#include "shell/envelope.hpp"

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

}  // namespace

std::expected<Envelope, EnvelopeFault> read_envelope(std::string_view text) {
  if (text.size() > kMaxEnvelopeBytes) {
    return std::unexpected(EnvelopeFault{EnvelopeFault::Kind::too_long, envelope_id(text),
                                         "longer than " + std::to_string(kMaxEnvelopeBytes) + " bytes"});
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
