// Request line, header block and body framing (Content-Length or chunked).
#include "fakes/request_reader.hpp"

#include <charconv>

#include "fakes/ascii.hpp"

namespace vexorant::fakes {
namespace {

// Reads one HTTP/1.x request from a stream whose buffer persists between calls. read_request()
// collects bytes until the head is complete, parses it, then reads the body as chunked, by length,
// or not at all. Each step erases just the bytes it used, so whatever follows stays buffered for
// the next request on the connection. Bad syntax in the head or length is reported as Malformed; a
// stream that ends early, or a chunked body that cannot be read, returns with the outcome still at
// its initial value.
constexpr std::size_t kMaxHead = 1 << 20;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Waits until the buffer holds `delimiter`; returns its offset, or npos when the stream ended.
std::size_t wait_for(SocketStream& stream, std::string_view delimiter) {
  while (true) {
    const std::size_t at = stream.buffer().find(delimiter);
    if (at != std::string::npos) return at;
    // Also gives up once more than 1,048,576 bytes are buffered without the delimiter, so an
    // endless line cannot grow the buffer forever.
    if (stream.buffer().size() > kMaxHead || !stream.read_more()) return std::string::npos;
  }
}

bool wait_for_bytes(SocketStream& stream, std::size_t count) {
  while (stream.buffer().size() < count) {
    if (!stream.read_more()) return false;
  }
  return true;
}

void split_target(RecordedRequest& request) {
  std::string_view target = request.target;
  if (request.method == "CONNECT") {
    request.path = request.target;
    return;
  }
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
    const std::size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
}

bool parse_head(std::string_view head, RecordedRequest& request) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  // Splitting at the first and last space keeps spaces inside the target: "GET /a b HTTP/1.1" has
  // the target "/a b".
  const std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  request.version = std::string(line.substr(last + 1));
  if (!request.version.starts_with("HTTP/1.")) return false;
  split_target(request);

  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t eol = rest.find("\r\n");
    const std::string_view field = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 2);
    if (field.starts_with(' ') || field.starts_with('\t')) {  // obsolete line folding
      // A continuation line needs a header to continue, so it cannot come first.
      if (request.headers.empty()) return false;
      request.headers.back().value += ' ';
      request.headers.back().value += trim_ows(field);
      continue;
    }
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    request.headers.push_back(
        HeaderField{std::string(field.substr(0, colon)), std::string(trim_ows(field.substr(colon + 1)))});
  }
  return true;
}

bool read_chunked(SocketStream& stream, std::string& body) {
  while (true) {
    const std::size_t eol = wait_for(stream, "\r\n");
    if (eol == std::string::npos) return false;
    std::string_view size_text = std::string_view(stream.buffer()).substr(0, eol);
    // Chunk extensions are dropped: "1A;x=y" leaves "1A", which is 26 bytes.
    size_text = size_text.substr(0, size_text.find(';'));
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (ec != std::errc{} || end != size_text.data() + size_text.size()) return false;
    stream.buffer().erase(0, eol + 2);
    if (size == 0) {
      // Trailer fields, then the empty line.
      while (true) {
        const std::size_t trailer_end = wait_for(stream, "\r\n");
        if (trailer_end == std::string::npos) return false;
        stream.buffer().erase(0, trailer_end + 2);
        // A line break at offset 0 is the empty line that ends the body; trailer fields before it
        // are discarded.
        if (trailer_end == 0) return true;
      }
    }
    // The 2 covers the line break after the data: "5\r\nhello\r\n" waits for 7 bytes, keeps 5 and
    // erases 7.
    if (!wait_for_bytes(stream, size + 2)) return false;
    body.append(stream.buffer(), 0, size);
    stream.buffer().erase(0, size + 2);
  }
}

}  // namespace

ReadResult read_request(SocketStream& stream) {
  ReadResult result;
  std::size_t head_end = std::string::npos;
  while (true) {
    head_end = stream.buffer().find("\r\n\r\n");
    if (head_end != std::string::npos) break;
    // Rejects input that cannot start a method at its first byte, instead of waiting for an end of
    // head that may never come.
    if (!stream.buffer().empty() && !is_upper(stream.buffer().front())) {
      result.outcome = ReadOutcome::Malformed;
      return result;
    }
    if (stream.buffer().size() > kMaxHead) {
      result.outcome = ReadOutcome::Malformed;
      return result;
    }
    if (!stream.read_more()) return result;
  }
  RecordedRequest& request = result.request;
  const bool parsed = parse_head(std::string_view(stream.buffer()).substr(0, head_end), request);
  // Must follow parse_head(), which reads a view into this buffer and copies what it keeps.
  stream.buffer().erase(0, head_end + 4);
  if (!parsed) {
    result.outcome = ReadOutcome::Malformed;
    return result;
  }

  // A client that asks for this may hold back its body until it is told to continue, so the answer
  // has to go out before the body is read.
  if (auto expect = request.header("Expect"); expect && ascii_iequals(*expect, "100-continue")) {
    if (!stream.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return result;
  }
  const auto encoding = request.header("Transfer-Encoding");
  // Chunked framing is checked first, so a Content-Length sent beside it is ignored.
  if (encoding && encoding->find("chunked") != std::string::npos) {
    if (!read_chunked(stream, request.body)) return result;
  } else if (auto length_text = request.header("Content-Length")) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
    // The whole value must be a number in range: "12x", an empty value and an overflow all fail
    // here.
    if (ec != std::errc{} || end != length_text->data() + length_text->size()) {
      result.outcome = ReadOutcome::Malformed;
      return result;
    }
    if (!wait_for_bytes(stream, length)) return result;
    request.body = stream.buffer().substr(0, length);
    stream.buffer().erase(0, length);
  }
  result.outcome = ReadOutcome::Request;
  return result;
}

}  // namespace vexorant::fakes
