// The streamed generation endpoint of a model.
#include "commands/streaming_gemini/stream_url.hpp"

#include "http/base_url.hpp"
#include "http/url.hpp"

namespace vexorant::commands::streaming_gemini {
// Builds the address in a single string, appending path, encoded model id and query to the
// configured base; the model "a/b" ends up as
// "/v1beta/models/a%2Fb:streamGenerateContent?alt=sse". A refused base returns its error first.
std::expected<std::string, http::Error> gemini_stream_url(std::string_view model) {
  auto base = http::base_url(http::Service::Gemini);
  if (!base) return std::unexpected(std::move(base.error()));
  std::string url = std::move(*base);
  url += "/v1beta/models/";
  http::append_path_segment(url, model);
  url += ":streamGenerateContent?alt=sse";
  return url;
}

}  // namespace vexorant::commands::streaming_gemini
