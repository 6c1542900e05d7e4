/*
 * Turns a page's message into a JSON value in two stages: the envelope is checked first, and only
 * an accepted one is built into a value, while a fault becomes a refusal that carries the
 * message's id.
 */
#include "desktop/bridge_message.hpp"

#include "json/cursor.hpp"
#include "json/free_value.hpp"
#include "shell/envelope.hpp"

namespace vexorant::desktop {

std::expected<nlohmann::json, BridgeRefusal> read_bridge_message(std::string_view text) {
  auto envelope = shell::read_envelope(text);
  if (!envelope) {
    shell::EnvelopeFault& fault = envelope.error();
    return std::unexpected(BridgeRefusal{
        .id = std::move(fault.id),
        .error = fault.kind == shell::EnvelopeFault::Kind::repeated_name ? std::move(fault.reason)
                                                                         : "invalid JSON message: " + fault.reason});
  }
  return json::free_value(json::Cursor(envelope->doc, envelope->doc.root()));
}

}  // namespace vexorant::desktop
