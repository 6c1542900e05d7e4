// One HTTP exchange on a fresh loopback connection, sent as given and read as received:
// for a server whose answer a test checks to the byte (the media server), where a client
// library would add to the request or hide part of the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vexorant::test_support {

struct RawResponse {
  int status = 0;  // 0: no answer head came
  // By name as sent; a repeated name keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;
};

// Sends `request` as it is to 127.0.0.1:`port` and reads until the server closes the
// connection, or `limit` has passed (what came by then is the answer).
RawResponse raw_round_trip(std::uint16_t port, std::string_view request,
                           std::chrono::milliseconds limit = std::chrono::seconds{60});

// The port of an "http://127.0.0.1:<port>/..." address, 0 when it names none.
std::uint16_t loopback_port(std::string_view url);

}  // namespace vexorant::test_support
