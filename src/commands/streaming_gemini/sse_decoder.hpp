// The server-sent-event reading of a streamed Gemini reply body, piece by piece: the
// pieces are joined into one UTF-8 text (a character split between pieces is joined
// first, invalid bytes become U+FFFD), cut into lines, and every "data: " line is parsed
// as one chunk on its own.
//
// A line counts only once its line feed has arrived, so whatever follows the last line
// feed when the body ends is never parsed. A "[DONE]" data line stops the scan of the
// current piece; the lines behind it wait in the buffer and are scanned when the next
// piece arrives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/streaming_gemini/stream_chunk.hpp"

namespace vexorant::commands::streaming_gemini {

class GeminiSseDecoder {
 public:
  // Adds one piece of the body; returns the chunks of the lines it completed, in order.
  // Lines other than "data: " lines are skipped, and so are payloads without text or
  // finish reason; a payload that is not JSON is logged and skipped.
  std::vector<GeminiStreamChunk> push(std::string_view piece);

 private:
  void append_text(std::string_view piece);

  std::string partial_character_;  // the start of a UTF-8 sequence that the next piece completes
  std::string buffer_;             // text received but not yet scanned
};

}  // namespace vexorant::commands::streaming_gemini
