// The page's side of the shell's event service: its four commands read into one request,
// with the one event-name rule applied to listen, unlisten, emit and emit_to alike.
// Display-free, so that the rule holds whatever host carries the commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexorant::shell {

inline constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

struct EventRequest {
  enum class Kind { listen, unlisten, emit, emit_to };
  Kind kind = Kind::emit;
  std::string event;
  // listen: the page's handler id; unlisten: the id to remove, none when the call names none
  std::optional<std::uint64_t> handler;
  std::string target;          // emit_to: the label of the window whose listeners receive it
  nlohmann::json payload;      // emit, emit_to
};

// None when `command` is not one of the four; otherwise the request or the refusal text.
std::optional<std::expected<EventRequest, std::string>> read_event_request(std::string_view command,
                                                                          const nlohmann::json& args);

}  // namespace vexorant::shell
