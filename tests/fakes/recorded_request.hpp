// What a loopback fake received: the request exactly as it came off the wire, and the
// multipart parts of its body.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::fakes {

struct HeaderField {
  std::string name;
  std::string value;
  bool operator==(const HeaderField&) const = default;
};

struct RecordedPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
  bool operator==(const RecordedPart&) const = default;
};

// Readable forms for test failure messages (found by GoogleTest through ADL).
void PrintTo(const HeaderField& field, std::ostream* out);
void PrintTo(const RecordedPart& part, std::ostream* out);

struct RecordedRequest {
  std::string method;
  // As on the request line: "/path?query", "http://host:port/path" through a proxy, or
  // "host:port" for CONNECT.
  std::string target;
  std::string path;   // the target's path, without the query
  std::string query;  // after "?", without it; empty when there is none
  std::string version;
  std::vector<HeaderField> headers;  // in the order received, names as sent
  std::string body;                  // with any chunked framing removed

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
  // The parts of a multipart/form-data body, in order; empty for any other body, and for
  // one whose framing is broken.
  std::vector<RecordedPart> parts() const;
};

}  // namespace vexorant::fakes
