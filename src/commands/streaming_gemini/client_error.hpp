// The failure of a streamed Gemini request or of reading its reply, and the display text
// by which callers log, show and classify it.
#pragma once

#include <cstdint>
#include <string>

namespace vexorant::commands::streaming_gemini {

struct GeminiClientError {
  enum class Kind {
    Http,        // a text shown as it is: the cooldown refusal, or "Cancelled"
    Connection,  // the request could not be sent; the transport error's text
    Api,         // a reply outside 2xx: its status and the provider error text
    Parse,       // a chunk that is not JSON
    Stream,      // reading the reply body failed; the transport error's text
    Timeout,
  };

  Kind kind = Kind::Http;
  std::string message;       // empty for Timeout
  std::uint16_t status = 0;  // Api only

  static GeminiClientError http(std::string text) { return {Kind::Http, std::move(text), 0}; }
  static GeminiClientError connection(std::string text) { return {Kind::Connection, std::move(text), 0}; }
  static GeminiClientError api(std::uint16_t status, std::string message) {
    return {Kind::Api, std::move(message), status};
  }
  static GeminiClientError parse(std::string text) { return {Kind::Parse, std::move(text), 0}; }
  static GeminiClientError stream(std::string text) { return {Kind::Stream, std::move(text), 0}; }
  static GeminiClientError timeout() { return {Kind::Timeout, {}, 0}; }
  // The caller stopped the request; displayed "Cancelled", the text by which a subtask
  // run knows that it was cancelled rather than failed.
  static GeminiClientError cancelled();

  bool is_cancellation() const;

  bool operator==(const GeminiClientError&) const = default;
};

// "{}" (Http), "Connection failed: {}", "API error ({}): {}", "Parse error: {}",
// "Stream interrupted: {}", "Request timeout".
std::string fmt_gemini_client_error(const GeminiClientError& error);

}  // namespace vexorant::commands::streaming_gemini
