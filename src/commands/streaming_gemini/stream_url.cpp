// The streamed generation endpoint of a model.
#include "commands/streaming_gemini/stream_url.hpp"

#include "http/base_url.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

void append_path_segment(std::string& out, std::string_view segment) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4U]);
      out.push_back(kHex[byte & 0x0FU]);
    }
  }
}

}  // namespace

std::expected<std::string, http::Error> gemini_stream_url(std::string_view model) {
  auto base = http::base_url(http::Service::Gemini);
  if (!base) return std::unexpected(std::move(base.error()));
  std::string url = std::move(*base);
  url += "/v1beta/models/";
  append_path_segment(url, model);
  url += ":streamGenerateContent?alt=sse";
  return url;
}

}  // namespace vexorant::commands::streaming_gemini
