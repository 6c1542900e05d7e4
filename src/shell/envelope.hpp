// The checks both hosts make on one message of the page before they take it as a call:
// the message as a whole is held to the record readers' rules (at most
// `kMaxEnvelopeBytes` and `kMaxEnvelopeValues` values, at most 128 levels of nesting, no
// member name twice in the root object), so that no message can exhaust the stack or the
// memory of the host that reads it. A refused message is answered with its id when it
// names one unambiguously.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/document.hpp"

namespace vexorant::shell {

// The longest message read.
inline constexpr std::size_t kMaxEnvelopeBytes = std::size_t{64} << 20;

// The most values a message may hold (every string, member names included, number,
// literal and bracket counts). A message is turned into a tree of nodes and then into a
// value, each costing several times the bytes of a short value ("1,"), so without this
// bound a message of millions of tiny members would cost dozens of times its length; with
// it a message costs at most a few times `kMaxEnvelopeBytes`. Page calls carry records of
// a few hundred values. The values are counted before anything is built.
inline constexpr std::size_t kMaxEnvelopeValues = std::size_t{1} << 20;

struct Envelope {
  json::Document doc;  // borrows the message text
  nlohmann::json id;   // the root object's one "id", else null
};

struct EnvelopeFault {
  enum class Kind { too_long, too_many_values, syntax, repeated_name };
  Kind kind = Kind::syntax;
  nlohmann::json id;   // as `envelope_id` reads it, or the parsed one
  std::string reason;  // the reader's text, without a prefix of the host's
};

// Parses `text` (which must outlive the result) as one message.
std::expected<Envelope, EnvelopeFault> read_envelope(std::string_view text);

}  // namespace vexorant::shell
