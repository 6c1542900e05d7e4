// The time limits of every request to an outside service. A service that accepts the
// connection and then says nothing must not hold a run (and its cancel) forever, so each
// kind of request has a connect limit and a limit on how long it may go without a byte.
// The idle limits are generous: a model may think for minutes before it answers.
//
// The values are process-wide; tests shorten them with ScopedRequestLimits.
#pragma once

#include <chrono>

namespace vexorant::http {

struct RequestLimits {
  // Until the connection (and its TLS handshake) is made.
  std::chrono::milliseconds connect{std::chrono::seconds{30}};
  // Between two received pieces of a streamed answer (server-sent events).
  std::chrono::milliseconds stream_idle{std::chrono::seconds{120}};
  // Without a byte sent or received on a request whose answer comes whole (generateContent,
  // countTokens, cachedContents, a file upload): the model may think before it says anything.
  std::chrono::milliseconds answer_idle{std::chrono::seconds{300}};
  // The whole of one speech-to-text request, from sending to the end of the answer.
  std::chrono::milliseconds speech_total{std::chrono::seconds{120}};
  // The release manifest when the caller names no time-out of its own, and the whole of an
  // update package's download: a server that drips bytes must not hold either forever.
  std::chrono::milliseconds update_manifest_total{std::chrono::seconds{60}};
  std::chrono::milliseconds update_package_total{std::chrono::minutes{30}};
};

// The limits in force now.
RequestLimits request_limits();

// Replaces the limits for as long as it lives, then puts the earlier ones back.
class ScopedRequestLimits {
 public:
  explicit ScopedRequestLimits(const RequestLimits& limits);
  ~ScopedRequestLimits();
  ScopedRequestLimits(const ScopedRequestLimits&) = delete;
  ScopedRequestLimits& operator=(const ScopedRequestLimits&) = delete;

 private:
  RequestLimits earlier_;
};

}  // namespace vexorant::http
