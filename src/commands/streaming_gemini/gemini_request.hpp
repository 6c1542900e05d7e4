// The one place that writes what every Gemini request shares: its address under the
// configured base, the key header, and the HTTP clients with the limits of each kind of
// request. Streamed generation, the plain REST calls, the pre-analysis, the Files upload
// and the key test all build their requests from these, so that a path, the key's header
// or a time limit changes here alone.
//
// Every Gemini request has the connect limit and an idle limit of the request limits: the
// streamed ones the limit between two pieces of the answer (and one on the whole stream),
// the others the longer one for an answer that comes whole; the clean-up of a cache a
// short limit on its whole time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "http/error.hpp"
#include "http/request.hpp"

namespace vexorant::commands::streaming_gemini {

// The Gemini base address, "/v1beta/models/", the model id, ":" and the method
// ("generateContent", "countTokens", "streamGenerateContent?alt=sse"). The model id goes
// in as one path segment: a byte other than a letter, a digit, "-", ".", "_" or "~" is
// percent-encoded, so that no id can reach another path or add to the query. Fails when
// the configured base address is refused.
std::expected<std::string, http::Error> gemini_model_method_url(std::string_view model, std::string_view method);

// The model's streamed generation endpoint: method "streamGenerateContent?alt=sse".
std::expected<std::string, http::Error> gemini_stream_url(std::string_view model);

// The base address, "/v1beta/" and a resource name the service gave out
// ("cachedContents/abc"). Only names made of path segments of letters, digits, "-",
// ".", "_" and "~" (and none of them "." or "..") are accepted, so that a name in a reply
// cannot point the request anywhere else.
std::expected<std::string, http::Error> gemini_resource_url(std::string_view name);

// The base address and "/upload/v1beta/files", where a file is uploaded.
std::expected<std::string, http::Error> gemini_upload_url();

// "x-goog-api-key" with the key: the only way a Gemini request carries it, never in the
// URL.
http::Header gemini_key_header(std::string_view api_key);

// A POST of the body, written compactly, to the URL with "Content-Type: application/json"
// and then the key header; it takes an answer as long as a Gemini answer may be.
http::Request gemini_json_post(std::string url, std::string_view api_key, const nlohmann::json& body);

// The GET of the model list that tests a key: the base address and "/v1beta/models", with
// "Accept: application/json" and then the key header.
std::expected<http::Request, http::Error> gemini_model_list_request(const std::string& api_key);

// The client of a streamed answer: the connect limit, the idle limit between two pieces
// and the limit on the whole stream.
std::expected<http::Client, http::Error> gemini_stream_client();

// The client of a request whose answer comes whole (generateContent, countTokens,
// cachedContents, the Files upload): the connect limit and the longer idle limit.
std::expected<http::Client, http::Error> gemini_whole_answer_client();

// The client of a cache's deletion after a run: the connect limit and the short limit on
// its whole time, so that clean-up never holds the end of a run for long.
std::expected<http::Client, http::Error> gemini_cleanup_client();

}  // namespace vexorant::commands::streaming_gemini
