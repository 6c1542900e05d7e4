// Event-service requests.
#include "shell/event_service.hpp"

#include <fmt/format.h>

#include "shell/event_bus.hpp"

namespace vexorant::shell {

namespace {

std::string invalid(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// The window label of an emit_to target: a label, or an object that names one.
std::optional<std::string> target_label(const nlohmann::json& target) {
  // Both forms give the same label: "main" and {"label": "main"} each yield main, while {"label":
  // 5} yields none.
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    if (const auto label = target.find("label"); label != target.end() && label->is_string()) {
      return label->get<std::string>();
    }
  }
  return std::nullopt;
}

// A listener id: a whole number that is not negative, however the JSON reader typed it.
std::optional<std::uint64_t> listener_id(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Reached by integers stored as signed: 7 held that way still passes, -1 does not. A float such
  // as 7.0 fails both tests and gives none.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

// The outer optional is empty just for an unknown command. A known one with bad arguments gives an
// inner error, so a caller can tell "not mine" from "refused".
std::optional<std::expected<EventRequest, std::string>> read_event_request(std::string_view command,
                                                                          const nlohmann::json& args) {
  using Kind = EventRequest::Kind;
  EventRequest request;
  if (command == "listen") {
    request.kind = Kind::listen;
  } else if (command == "unlisten") {
    request.kind = Kind::unlisten;
  } else if (command == "emit") {
    request.kind = Kind::emit;
  } else if (command == "emit_to") {
    request.kind = Kind::emit_to;
  } else {
    return std::nullopt;
  }
  // The pointer refers into `args`, so nothing is copied until a member is used. Arguments that
  // are not an object act as if every member were absent, which ends in the refusal for `event`.
  const auto member = [&args](std::string_view key) -> const nlohmann::json* {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
  };

  const nlohmann::json* event = member("event");
  if (event == nullptr || !event->is_string()) {
    return std::unexpected(invalid("event", command, "expected a text"));
  }
  request.event = event->get<std::string>();
  // Checked before the members of each kind, so an emit_to with both a bad name and no target is
  // refused for its name.
  if (!is_valid_event_name(request.event)) {
    return std::unexpected(std::string(kEventNameRule));
  }

  switch (request.kind) {
    case Kind::listen: {
      const auto handler = listener_id(member("handler"));
      if (!handler) return std::unexpected(invalid("handler", command, "expected a number"));
      request.handler = handler;
      break;
    }
    case Kind::unlisten:
      // Unlike listen, a missing or unusable id is no refusal here: the request succeeds with an
      // empty `handler`.
      request.handler = listener_id(member("eventId"));
      break;
    case Kind::emit_to: {
      const nlohmann::json* target = member("target");
      const auto label = target == nullptr ? std::nullopt : target_label(*target);
      if (!label) {
        return std::unexpected(invalid("target", command, "expected a window label"));
      }
      request.target = *label;
      // emit_to differs from emit only by its target, so it goes on to read the payload there.
      [[fallthrough]];
    }
    case Kind::emit:
      // An absent payload is accepted and stays a JSON null.
      if (const nlohmann::json* payload = member("payload")) request.payload = *payload;
      break;
  }
  return request;
}

}  // namespace vexorant::shell
