// The Gemini requests whose answer comes whole: one JSON POST or bodiless DELETE whose
// reply the caller reads as a response, and a request whose reply is read to its end
// while a stop request can still cut it short. Each runs on a client of its own with the
// limits of its kind (gemini_request.hpp) and takes no more than the size bound of a
// Gemini answer, or of an error body for a reply outside 2xx.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace vexorant::commands::streaming_gemini {

// POSTs the body, written compactly, with "Content-Type: application/json" and the key
// in "x-goog-api-key". A reply of any status is a response; an error body beyond its
// bound is dropped, as a body that could not be read. A stop request ends the request
// with the Cancelled error.
std::expected<http::Response, http::Error> post_gemini_json(const std::string& url, std::string_view api_key,
                                                            const nlohmann::json& body, std::stop_token stop = {});

// DELETE with the key header alone, within the short limit of a clean-up request: it is
// sent after a run ends, stopped or not, and must not hold the run's end for long.
std::expected<http::Response, http::Error> delete_gemini_resource(const std::string& url, std::string_view api_key);

// A reply read to its end: its head, and its body decoded by the charset its Content-Type
// names, or why the body could not be read (too long for its bound, or the transfer
// failed on the way).
struct GeminiAnswer {
  http::ResponseHead head;
  std::expected<std::string, http::Error> body;
};

// Sends the request on a client for an answer that comes whole and reads the reply.
// Fails with the client's or the transport's error before the head, and with the
// Cancelled error once `stop` is requested, before the head or while the body is read.
std::expected<GeminiAnswer, http::Error> read_gemini_answer(http::Request request, std::stop_token stop = {});

}  // namespace vexorant::commands::streaming_gemini
