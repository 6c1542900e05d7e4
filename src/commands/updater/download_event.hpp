// The messages that report a package download to the page on its channel:
//   {"event":"Started","data":{"contentLength":1024}}   once, with the first chunk
//   {"event":"Progress","data":{"chunkLength":512}}      for every chunk
//   {"event":"Finished"}                                 once the body has ended
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vexorant::commands::updater {

struct DownloadStarted {
  std::optional<std::uint64_t> content_length;  // null when not announced as a plain number
};
struct DownloadProgress {
  std::uint64_t chunk_length = 0;
};
struct DownloadFinished {};

using UpdateDownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

// Compact JSON text, members in the order shown above.
std::string write_download_event(const UpdateDownloadEvent& event);

}  // namespace vexorant::commands::updater
