// The reply of the Gemini file store to an upload. Only the file's `uri` is used later, but
// the other members must be well formed for the reply to read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/io.hpp"

namespace vexorant::model {

struct GeminiFileInfo {
  std::string name;  // the resource name the store gave the file
  std::string uri;   // how later requests refer to the file
  std::string mime_type;
  std::optional<std::string> size_bytes;  // a number in text, as the store sends it
  std::optional<std::string> create_time;
  std::optional<std::string> expiration_time;
  bool operator==(const GeminiFileInfo&) const = default;
};

struct GeminiFileUploadResponse {
  GeminiFileInfo file;
  bool operator==(const GeminiFileUploadResponse&) const = default;
};

constexpr auto json_descriptor(std::type_identity<GeminiFileInfo>) {
  return json::record<GeminiFileInfo>(
      "struct GeminiFileInfo", json::field("name", &GeminiFileInfo::name), json::field("uri", &GeminiFileInfo::uri),
      json::field("mimeType", &GeminiFileInfo::mime_type), json::field("sizeBytes", &GeminiFileInfo::size_bytes),
      json::field("createTime", &GeminiFileInfo::create_time),
      json::field("expirationTime", &GeminiFileInfo::expiration_time));
}

constexpr auto json_descriptor(std::type_identity<GeminiFileUploadResponse>) {
  return json::record<GeminiFileUploadResponse>("struct GeminiFileUploadResponse",
                                                json::field("file", &GeminiFileUploadResponse::file));
}

// Readers of the reply body; errors end with the line and column of the fault.
std::expected<GeminiFileUploadResponse, std::string> deserialize_gemini_file_upload_response(std::string_view body);
std::expected<GeminiFileInfo, std::string> deserialize_gemini_file_info(std::string_view text);

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in gemini_files.cpp.
extern template struct RecordCodec<model::GeminiFileInfo>;
extern template struct RecordCodec<model::GeminiFileUploadResponse>;

}  // namespace vexorant::json
