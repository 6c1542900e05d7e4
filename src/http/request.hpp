// What a caller asks to send: method, URL, headers in the order they go on the wire, and
// a body that is empty, a run of bytes with its content type, or a multipart form.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/error.hpp"

namespace vexorant::http {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// One part of a multipart/form-data body (RFC 7578). The client writes the part headers
// and picks the boundary.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  // A part with a file name but no content type goes as "application/octet-stream";
  // a part with neither carries no Content-Type line (a plain text field).
  std::optional<std::string> content_type;
  // The bytes themselves, or a file whose bytes are read while the request is sent.
  std::variant<std::string, std::filesystem::path> data;

  static FormPart text(std::string name, std::string value);
  static FormPart bytes(std::string name, std::string data, std::optional<std::string> file_name,
                        std::optional<std::string> content_type);
  static FormPart file(std::string name, std::filesystem::path path, std::optional<std::string> file_name,
                       std::optional<std::string> content_type);
};

struct NoBody {};

// A body sent as it is; an empty content type adds no Content-Type header.
struct BytesBody {
  std::string data;
  std::string content_type;

  static BytesBody json(std::string text) { return {std::move(text), "application/json"}; }
};

// A multipart/form-data body; the client supplies its Content-Type with the boundary.
struct FormBody {
  std::vector<FormPart> parts;
};

using Body = std::variant<NoBody, BytesBody, FormBody>;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order after the few that libcurl writes first (Host, and User-Agent and
  // Accept unless given here). A header given here replaces libcurl's own of that name.
  Headers headers;
  Body body;
  // The most body bytes the caller takes; absent: no bound. A response that announces a
  // longer body fails before its first piece, one that sends more fails as the bound is
  // passed (ErrorKind::BodyTooLarge), in both cases after its head has been delivered: an
  // endless or oversized reply never fills memory.
  std::optional<std::uint64_t> max_body_bytes;
};

// The checks made before anything is sent: the method is a token, header names are tokens
// and values hold no control characters (a key with a line break is refused here), a
// part's content type is a MIME type and a part's file can be read. The texts name the
// header or part, never a value.
std::expected<void, Error> validate_request(const Request& request);
std::expected<void, Error> validate_part(const FormPart& part);
bool is_valid_header_value(std::string_view value);

}  // namespace vexorant::http
