// Answer channel of a command call.
#include "shell/invoke.hpp"

#include <mutex>

#include "json/io.hpp"

namespace vexorant::shell {

struct Responder::Channel {
  explicit Channel(Sink s) : sink(std::move(s)) {}
  // Runs when the last copy of the responder goes, so no other thread can still be answering and
  // the lock is not needed.
  ~Channel() {
    if (!answered && sink) {
      sink(std::unexpected(std::string("command ended without an answer")));
    }
  }
  std::mutex mutex;
  bool answered = false;
  Sink sink;
};

Responder::Responder(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

void Responder::resolve(const nlohmann::json& value) const { answer(JsonText{json::write_text(value)}); }

void Responder::resolve_text(std::string json_text) const { answer(JsonText{std::move(json_text)}); }

void Responder::reject(std::string message) const { answer(std::unexpected(std::move(message))); }

void Responder::answer(Answer answer) const {
  Sink sink;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->answered) {
      return;
    }
    // Set under the lock before the sink runs, so of two threads answering at once just one gets
    // through.
    channel_->answered = true;
    // Copied so that the call below happens outside the lock; a sink that answers again returns
    // early instead of deadlocking.
    sink = channel_->sink;
  }
  if (sink) {
    sink(std::move(answer));
  }
}

}  // namespace vexorant::shell
