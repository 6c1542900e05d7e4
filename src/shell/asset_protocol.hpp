// The asset protocol without its transport: what the shell answers when the page asks
// for a local file. A file in the scope is answered with the part the Range header asks
// for (206 and Content-Range) or whole (200), both with "Accept-Ranges: bytes", so that a
// media player can seek in a picked or dropped video; the body is the opened file itself,
// which the host streams, never a copy read into memory.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_file.hpp"
#include "shell/byte_range.hpp"

namespace vexorant::shell {

struct AssetAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // A file answer (200, 206): the file and the bytes of it to send.
  std::optional<AssetFile> file;
  ByteRange range;
  // Any other answer (403, 404, 416): a short text.
  std::string text;
};

// `after_check` as for open_asset_file.
AssetAnswer answer_asset_request(const AssetScope& scope, const std::filesystem::path& path,
                                 std::optional<std::string_view> range_header,
                                 const std::function<void()>& after_check = {});

}  // namespace vexorant::shell
