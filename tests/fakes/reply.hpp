// A scripted reply of a loopback fake: status, headers and a body sent in pieces, with
// delays, pieces held until the test releases them, and how the reply ends (complete,
// cut mid-stream, or stalled until released or shut down).
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fakes/recorded_request.hpp"

namespace vexorant::fakes {

struct Piece {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // waited before the piece is sent
  bool held = false;                   // sent only after the test calls release()
  // The bytes are sent this many times in a row (the hold comes once, before the first,
  // the delay before each), so that a body of gigabytes, or one without end, is never
  // built in memory. An endless piece needs a chunked reply; it ends when the client goes
  // away.
  std::uint64_t repeat = 1;

  static constexpr std::uint64_t endless = std::numeric_limits<std::uint64_t>::max();
};

enum class Ending {
  Complete,  // the body ends as framed
  Cut,       // the connection closes with the body unfinished (framing promises more)
  Stall,     // nothing more is sent until the test calls release() or the server stops;
             // then the connection closes with the body unfinished
};

struct Reply {
  int status = 200;
  std::string reason = "Scripted";
  std::vector<HeaderField> headers;  // sent in this order, before the framing header
  std::vector<Piece> body;
  // Chunked transfer coding, one chunk per piece; otherwise a Content-Length header is
  // added (unless `headers` already has one).
  bool chunked = false;
  Ending ending = Ending::Complete;
  // False: not even a status line is sent; the ending then decides between closing at
  // once (Complete or Cut) and saying nothing until released (Stall).
  bool send_head = true;

  Reply& header(std::string name, std::string value);

  static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static Reply json(int status, std::string body);
  // A chunked body, each piece flushed on its own.
  static Reply chunks(int status, std::vector<Piece> pieces, std::string content_type);
  // 200 with "text/event-stream", chunked, one piece per event as given.
  static Reply event_stream(std::vector<Piece> events);
  // Closes the connection without sending a byte.
  static Reply hang_up();
  // Sends nothing at all until released or shut down.
  static Reply silence();
};

}  // namespace vexorant::fakes
