// Asset protocol answers.
#include "shell/asset_protocol.hpp"

#include <fmt/format.h>

namespace vexorant::shell {

AssetAnswer answer_asset_request(const AssetScope& scope, const std::filesystem::path& path,
                                 std::optional<std::string_view> range_header,
                                 const std::function<void()>& after_check) {
  auto file = open_asset_file(scope, path, after_check);
  if (!file) {
    if (file.error() == AssetRefusal::outside_scope) return AssetAnswer{.status = 403, .text = "Forbidden"};
    return AssetAnswer{.status = 404, .text = "Not Found"};
  }
  const std::uint64_t size = file->size;
  const auto range = read_byte_range(range_header, size);
  // Two layers to tell apart: an error is answered 416, while success with an empty optional
  // leaves the whole-file answer below in place.
  if (!range) {
    return AssetAnswer{.status = 416,
                       .headers = {{"Accept-Ranges", "bytes"}, {"Content-Range", fmt::format("bytes */{}", size)}},
                       .text = "Range Not Satisfiable"};
  }
  AssetAnswer answer{.status = 200, .headers = {{"Accept-Ranges", "bytes"}}, .range = {0, size}};
  if (*range) {
    answer.status = 206;
    answer.range = **range;
    // Content-Range names the last byte inclusively, hence the minus one: first 100 and length 50
    // of 1000 bytes give "bytes 100-149/1000".
    answer.headers.emplace_back(
        "Content-Range", fmt::format("bytes {}-{}/{}", answer.range.first, answer.range.first + answer.range.length - 1,
                                     size));
  }
  // Moving the file hands its open descriptor to the answer, which must outlive the streaming of
  // the body.
  answer.file = std::move(*file);
  return answer;
}

}  // namespace vexorant::shell
