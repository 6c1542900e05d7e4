// The upload of one local file to the Gemini file store, whose URI later requests name
// the file by. One multipart POST, no resumable steps, no retry; the file's processing
// state is not waited for. The request has the connect limit and the whole-answer idle
// limit of the Gemini requests.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexorant::commands::gemini_files {

// A failed upload: the text shown and logged, and what lay beneath it (the system's
// or the reader's error), kept for a closer look but never part of the text.
struct UploadError {
  std::string message;
  std::optional<std::string> cause;
  bool operator==(const UploadError&) const = default;
};

// The part's file name: the path's last component when it is valid UTF-8, else "audio.wav".
std::string upload_file_name(const std::filesystem::path& path);

// Refused at once while the breaker's cooldown runs (nothing sent, nothing recorded).
// Transport failures and non-2xx replies are recorded with the breaker as failures, a
// readable reply as a success. Blocks; the key is never logged, nor the path. A stop
// request ends the upload at once with the message "Cancelled", recorded nowhere.
std::expected<std::string, UploadError> upload_gemini_file(std::string_view api_key, const std::filesystem::path& path,
                                                           std::string_view mime_type, std::stop_token stop = {});

}  // namespace vexorant::commands::gemini_files
