// Line splitting and data-line parsing of a streamed Gemini reply body.
#include "commands/streaming_gemini/sse_decoder.hpp"

#include "commands/streaming_gemini/log_target.hpp"
#include "http/error.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDoneMarker = "[DONE]";

bool is_lead_byte(unsigned char byte) { return byte >= 0xC2U && byte <= 0xF4U; }

// Where a UTF-8 sequence begins that the end of `text` cuts short, or the size of `text`
// when it ends on a whole character (or on bytes that no continuation can mend).
std::size_t unfinished_tail(std::string_view text) {
  const std::size_t lookback = text.size() < 3 ? text.size() : 3;
  for (std::size_t back = 1; back <= lookback; ++back) {
    const std::size_t pos = text.size() - back;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if ((byte & 0xC0U) == 0x80U) continue;  // a continuation byte: look further back
    if (!is_lead_byte(byte)) return text.size();
    const json::utf8::Step step = json::utf8::step(text, pos);
    const bool cut_short = !step.valid && pos + step.length == text.size();
    return cut_short ? pos : text.size();
  }
  return text.size();
}

}  // namespace

void GeminiSseDecoder::append_text(std::string_view piece) {
  partial_character_.append(piece);
  const std::string_view bytes = partial_character_;
  const std::size_t whole = unfinished_tail(bytes);
  buffer_ += json::utf8::repaired(bytes.substr(0, whole));
  partial_character_.erase(0, whole);
}

std::string GeminiSseDecoder::line_too_long() const {
  return "error decoding response body: an event line is longer than " + http::size_text(max_line_bytes_);
}

std::expected<std::vector<GeminiStreamChunk>, std::string> GeminiSseDecoder::push(std::string_view piece) {
  append_text(piece);

  std::vector<GeminiStreamChunk> chunks;
  std::size_t start = 0;
  bool done = false;
  for (std::size_t feed = buffer_.find('\n', searched_); feed != std::string::npos; feed = buffer_.find('\n', start)) {
    if (feed - start > max_line_bytes_) return std::unexpected(line_too_long());
    const std::string_view line = utils::trim_white_space(std::string_view(buffer_).substr(start, feed - start));
    start = feed + 1;
    if (line.empty() || !line.starts_with(kDataPrefix)) continue;

    const std::string_view payload = line.substr(kDataPrefix.size());
    if (utils::trim_white_space(payload) == kDoneMarker) {
      done = true;
      break;
    }

    auto parsed = parse_gemini_stream_chunk(payload);
    if (!parsed) {
      logger::warn(log_target, "[Streaming] Failed to parse chunk: {}", fmt_gemini_client_error(parsed.error()));
    } else if (*parsed) {
      chunks.push_back(std::move(**parsed));
    }
  }
  buffer_.erase(0, start);
  // Behind a "[DONE]" the rest waits to be scanned whole; otherwise it holds no line feed.
  searched_ = done ? 0 : buffer_.size();
  if (!done && buffer_.size() > max_line_bytes_) return std::unexpected(line_too_long());
  return chunks;
}

}  // namespace vexorant::commands::streaming_gemini
