// One message of the page's script-message bridge, as the window host takes it: held to the
// checks both hosts make on a page's message (see shell/envelope.hpp) before any value is
// built from it, and then read as the value of a call. Needs no display.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexorant::desktop {

// A message the host does not take: the id to answer it by (null when it names none
// unambiguously) and the text to answer it with.
struct BridgeRefusal {
  nlohmann::json id;
  std::string error;
};

std::expected<nlohmann::json, BridgeRefusal> read_bridge_message(std::string_view text);

}  // namespace vexorant::desktop
