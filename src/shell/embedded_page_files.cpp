// Lookup and decompression of the embedded page files.
#include "shell/embedded_page_files.hpp"

#include <brotli/decode.h>

#include <memory>

namespace vexorant::shell {

std::expected<std::string, std::string> decompress_brotli(std::span<const std::uint8_t> compressed) {
  // The deleter frees the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) {
    return std::unexpected(std::string("could not start the Brotli decoder"));
  }
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // What is left in available_out was not written: 384 left of 16384 means 16000 new bytes. They
    // are appended before the result is read, since the final pass can carry output too.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      return out;
    }
    // The whole input was offered at the start, so a call for more means the stream is cut short,
    // and looping again would never end. The one result left, a full buffer, goes round with the
    // input position kept.
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return std::unexpected(std::string("damaged Brotli stream"));
    }
  }
}

std::expected<std::string, std::string> EmbeddedPageFiles::read(std::string_view path) const {
  const auto found = files.find(path);
  if (found == files.end()) {
    return std::unexpected("no page file " + std::string(path));
  }
  return decompress_brotli(found->second);
}

}  // namespace vexorant::shell
