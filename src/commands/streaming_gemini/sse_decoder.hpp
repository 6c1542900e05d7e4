// The server-sent-event reading of a streamed Gemini reply body, piece by piece: the
// pieces are joined into one UTF-8 text (a character split between pieces is joined
// first, invalid bytes become U+FFFD), cut into lines, and every "data: " line is parsed
// as one chunk on its own.
//
// A line counts only once its line feed has arrived, so whatever follows the last line
// feed when the body ends is never parsed. A "[DONE]" data line stops the scan of the
// current piece; the lines behind it wait in the buffer and are scanned when the next
// piece arrives.
//
// A line is bounded (one piece of an answer is small), and the text of an unfinished line
// is looked through once: a piece is searched for its line feed, never the whole line
// again, so a line that arrives in many pieces costs its length and no more.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/streaming_gemini/stream_chunk.hpp"
#include "http/request_limits.hpp"

namespace vexorant::commands::streaming_gemini {

class GeminiSseDecoder {
 public:
  explicit GeminiSseDecoder(std::uint64_t max_line_bytes = http::request_limits().event_line_bytes)
      : max_line_bytes_(max_line_bytes) {}

  // Adds one piece of the body; returns the chunks of the lines it completed, in order.
  // Lines other than "data: " lines are skipped, and so are payloads without text or
  // finish reason; a payload that is not JSON is logged and skipped. A line longer than
  // the bound fails with "error decoding response body: an event line is longer than
  // <bound>", and the reply is then broken.
  std::expected<std::vector<GeminiStreamChunk>, std::string> push(std::string_view piece);

 private:
  void append_text(std::string_view piece);
  std::string line_too_long() const;

  std::uint64_t max_line_bytes_;
  std::string partial_character_;  // the start of a UTF-8 sequence that the next piece completes
  std::string buffer_;             // text received but not yet scanned
  std::size_t searched_ = 0;       // the start of `buffer_` known to hold no line feed
};

}  // namespace vexorant::commands::streaming_gemini
