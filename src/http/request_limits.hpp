// The time and size limits of every request to an outside service. A service that accepts
// the connection and then says nothing must not hold a run (and its cancel) forever, so each
// kind of request has a connect limit and a limit on how long it may go without a byte.
// The idle limits are generous: a model may think for minutes before it answers. One that
// keeps talking must not either, nor fill the memory: a streamed answer has a limit on its
// whole time (an update's download a lowest rate instead), and every kind of answer a
// bound on its size, many times what a real answer of that kind holds.
//
// The values are process-wide; tests shorten them with ScopedRequestLimits.
#pragma once

#include <chrono>
#include <cstdint>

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
  // The release manifest when the caller names no time-out of its own, and an update
  // package's download, which has none: a slow link is no fault, however long a large
  // package takes on it, but a stall is. Either ends once nothing came for `update_idle`,
  // or once it ran below `update_low_rate` bytes a second for all of `update_low_rate_over`
  // (a server that drips a byte now and then).
  std::chrono::milliseconds update_idle{std::chrono::seconds{60}};
  std::uint32_t update_low_rate = 1024;
  std::chrono::seconds update_low_rate_over{60};
  // The whole of one streamed answer, however steadily it arrives: an hour-long transcript
  // streams for minutes, an answer that never ends is cut here.
  std::chrono::milliseconds stream_total{std::chrono::minutes{30}};
  // The deletion of a context cache after a run: clean-up that a stopped run still waits
  // for, so it gets a few seconds and no more (the cache expires on its own anyway).
  std::chrono::milliseconds cache_delete_total{std::chrono::seconds{5}};

  // A verbose transcript of one chunk: a few hundred kilobytes for the longest chunk a
  // speech service takes.
  std::uint64_t speech_reply_bytes = std::uint64_t{8} << 20;
  // A Gemini answer, whole or as its event stream.
  std::uint64_t gemini_reply_bytes = std::uint64_t{16} << 20;
  // One server-sent-event line: one piece of an answer, a few kilobytes as Gemini sends them.
  std::uint64_t event_line_bytes = std::uint64_t{4} << 20;
  // The body of an error reply, read only for its status and code.
  std::uint64_t error_body_bytes = std::uint64_t{64} << 10;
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
