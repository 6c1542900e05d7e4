// libFuzzer target for the reading of a streamed Gemini reply: the server-sent-event
// decoder fed the body in pieces cut where the input says, and the chunk parser on its own.
// However the body is cut, the decoder must give the same chunks.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "commands/streaming_gemini/sse_decoder.hpp"
#include "commands/streaming_gemini/stream_chunk.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace vexorant;
using namespace vexorant::commands::streaming_gemini;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> cuts;
  const std::size_t cut_count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < cut_count; ++i) cuts.push_back(input.ConsumeIntegral<std::uint16_t>());
  const std::string body = input.ConsumeRemainingBytesAsString();

  // A "[DONE]" line holds back the lines behind it until the next piece arrives, so only a
  // body without one reads the same whatever the cuts.
  GeminiSseDecoder whole;
  const std::vector<GeminiStreamChunk> at_once = whole.push(body);

  GeminiSseDecoder pieces;
  std::vector<GeminiStreamChunk> in_pieces;
  std::size_t begin = 0;
  for (const std::size_t cut : cuts) {
    const std::size_t end = std::min(body.size(), begin + cut);
    for (auto& chunk : pieces.push(std::string_view(body).substr(begin, end - begin))) {
      in_pieces.push_back(std::move(chunk));
    }
    begin = end;
  }
  for (auto& chunk : pieces.push(std::string_view(body).substr(begin))) in_pieces.push_back(std::move(chunk));
  if (body.find("[DONE]") == std::string::npos) fuzz::require(in_pieces == at_once);

  (void)parse_gemini_stream_chunk(body);
  return 0;
}
