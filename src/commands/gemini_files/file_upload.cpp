// One upload to the Gemini file store: the breaker check, the file read, the multipart
// form with its single "file" part, and the reading of the store's reply.
#include "commands/gemini_files/file_upload.hpp"

#include <fmt/core.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "commands/error_handling/error_text.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/gemini_files/log_target.hpp"
#include "commands/streaming_gemini/files_upload_error.hpp"
#include "commands/streaming_gemini/gemini_request.hpp"
#include "commands/streaming_gemini/whole_answer.hpp"
#include "http/status.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "model/gemini_files.hpp"

namespace vexorant::commands::gemini_files {

namespace {

namespace breaker = gemini_circuit_breaker;

// Becomes part of the refusal, as in "Gemini service cooldown is active, skipping audio upload for
// about 42s."
constexpr std::string_view kCooldownLabel = "audio upload";

UploadError plain(std::string message) { return UploadError{std::move(message), std::nullopt}; }

// Holds the whole file in memory, so a large file costs at least its own size. Binary mode keeps
// the bytes unchanged.
std::expected<std::string, UploadError> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved before anything else runs, since a later library call may overwrite errno.
    const int error = errno;
    return std::unexpected(UploadError{"Failed to read file", std::generic_category().message(error)});
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set the bad bit, so an empty file passes as an empty
  // string and only a real read error fails.
  if (in.bad()) return std::unexpected(UploadError{"Failed to read file", "the read was cut short"});
  return bytes;
}

UploadError transport_failure(const http::Error& error) {
  return plain(streaming_gemini::map_files_upload_error(error));
}

}  // namespace

// A path ending in a slash has no last component and takes the fallback name too.
std::string upload_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !json::utf8::is_valid(name)) return "audio.wav";
  return name;
}

std::expected<std::string, UploadError> upload_gemini_file(std::string_view api_key, const std::filesystem::path& path,
                                                           std::string_view mime_type, std::stop_token stop) {
  // Asked before the file is read, so a refused upload costs no disk work.
  if (auto open = breaker::check_gemini_cooldown(kCooldownLabel); !open) {
    return std::unexpected(plain(std::move(open.error())));
  }
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  const std::string file_name = upload_file_name(path);
  // The bytes are moved into the part and later into the request, so the file is not held twice;
  // `bytes` must not be used after this.
  http::FormPart part = http::FormPart::bytes("file", std::move(*bytes), file_name, std::string(mime_type));
  // An invalid part ends the upload before any request is built, and the breaker is not told,
  // since the fault is local.
  if (auto valid = http::validate_part(part); !valid) return std::unexpected(plain(valid.error().text));

  auto url = streaming_gemini::gemini_upload_url();
  if (!url) return std::unexpected(transport_failure(url.error()));
  http::Request request{
      .method = "POST",
      .url = std::move(*url),
      .headers = {streaming_gemini::gemini_key_header(api_key)},
      .body = http::FormBody{{std::move(part)}},
  };
  auto reply = streaming_gemini::read_gemini_answer(std::move(request), stop);
  if (!reply) return std::unexpected(transport_failure(reply.error()));
  // The body has its own result: the head may have arrived although reading the body failed. Each
  // branch below must therefore test it before use.
  auto& body = reply->body;
  const std::uint16_t status = reply->head.status;

  if (!reply->head.success()) {
    // An unreadable error body does not hide the failure; the HTTP status is still reported, with
    // this text in the body's place.
    const std::string error_body = body ? std::move(*body) : std::string("Unknown error");
    const std::string google_status = streaming_gemini::gemini_files_error_status(error_body);
    // A fixed placeholder stands where the file would be named, which keeps the path out of the
    // warning.
    logger::warn(log_target, "[Gemini:Files] upload failed provider=gemini http_status={} google_status={} file={}",
                 status, google_status, "[PATH]");
    std::string message = error_handling::annotate_region_reason(
        fmt::format("Gemini Files API error ({}): provider_status={} http_status={}", http::status_text(status),
                    google_status, status),
        error_body);
    // Must come before the return, which moves the message away. The breaker judges the text by
    // its phrases, so rewording the message can change whether the failure counts.
    breaker::record_gemini_failure(message);
    return std::unexpected(plain(std::move(message)));
  }

  // A 2xx status alone is not a success: without a readable body there is no URI to return.
  if (!body) return std::unexpected(UploadError{"Failed to parse Gemini Files API response", body.error().text});
  auto uploaded = model::deserialize_gemini_file_upload_response(*body);
  if (!uploaded) {
    return std::unexpected(UploadError{"Failed to parse Gemini Files API response", std::move(uploaded.error())});
  }
  // Reported only once the reply has been parsed, because a success wipes the breaker's failure
  // count and any running cooldown.
  breaker::record_gemini_success();
  logger::debug(log_target, "[Gemini:Files] Uploaded {} -> URI: {}", file_name, uploaded->file.uri);
  return std::move(uploaded->file.uri);
}

}  // namespace vexorant::commands::gemini_files
