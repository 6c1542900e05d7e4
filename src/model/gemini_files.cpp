// The readers of the Gemini file upload reply.
#include "model/gemini_files.hpp"

namespace vexorant::json {

template struct RecordCodec<model::GeminiFileInfo>;
template struct RecordCodec<model::GeminiFileUploadResponse>;

}  // namespace vexorant::json

namespace vexorant::model {

std::expected<GeminiFileUploadResponse, std::string> deserialize_gemini_file_upload_response(std::string_view body) {
  return json::read_text<GeminiFileUploadResponse>(body);
}

std::expected<GeminiFileInfo, std::string> deserialize_gemini_file_info(std::string_view text) {
  return json::read_text<GeminiFileInfo>(text);
}

}  // namespace vexorant::model
