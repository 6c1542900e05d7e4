// Channel messages as events.
#include "shell/channel.hpp"

#include <fmt/format.h>

namespace vexorant::shell {

bool Channel::send(std::string_view message_json) const {
  if (!app_) {
    return false;
  }
  // The message is pasted in unchecked, so it must already be valid JSON; doubled braces print
  // single.
  return app_->emit_text(std::string(kChannelEvent), fmt::format(R"({{"id":{},"message":{}}})", id_, message_json));
}

}  // namespace vexorant::shell
