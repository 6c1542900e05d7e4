// Reads one HTTP/1.1 request off a fake's connection into a RecordedRequest, keeping the
// headers in the order and spelling they arrived in.
#pragma once

#include "fakes/recorded_request.hpp"
#include "fakes/socket_stream.hpp"

namespace vexorant::fakes {

enum class ReadOutcome {
  Request,    // a whole request, body included
  Closed,     // the peer closed (or the server stops) before a whole request arrived
  Malformed,  // not HTTP/1.x (a TLS hello, for one)
};

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Closed;
  RecordedRequest request;
};

// Answers "Expect: 100-continue" before reading the body; decodes a chunked body.
ReadResult read_request(SocketStream& stream);

}  // namespace vexorant::fakes
