// Page channels: a stream of messages from one command body to the page that called it.
// The page picks a number for the channel and passes it as the command's argument; every
// message sent on it reaches the page as the event "shell:channel" with the payload
// {"id": <number>, "message": <message>}, in the order sent. Channel messages share the
// event queue, so they keep their order among themselves and against other events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace vexorant::shell {

// The argument form of a channel: the page's number for it.
using ChannelId = std::uint32_t;

inline constexpr std::string_view kChannelEvent = "shell:channel";

class Channel {
 public:
  Channel(AppHandle app, ChannelId id) : app_(std::move(app)), id_(id) {}

  ChannelId id() const { return id_; }

  // Queues one message, given as JSON text. False when it cannot be delivered (the
  // application stopped delivering events); the sender may go on regardless.
  bool send(std::string_view message_json) const;

 private:
  AppHandle app_;
  ChannelId id_;
};

}  // namespace vexorant::shell
