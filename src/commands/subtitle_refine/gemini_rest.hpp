// The non-streamed Gemini requests of refinement: the addresses of a model's methods and
// of API resources, and one JSON POST or bodiless DELETE with the key header, each on a
// client of its own with the limits of a Gemini request whose answer comes whole, and the
// size bounds of a Gemini answer and of an error body.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "http/error.hpp"
#include "http/response.hpp"

namespace vexorant::commands::subtitle_refine {

// The Gemini base address, "/v1beta/models/", the model id as one percent-encoded path
// segment, ":" and the method ("countTokens", "generateContent").
std::expected<std::string, http::Error> gemini_model_method_url(std::string_view model, std::string_view method);

// The base address, "/v1beta/" and a resource name the service gave out
// ("cachedContents/abc"). Only names made of path segments of letters, digits, "-",
// ".", "_" and "~" (and none of them "." or "..") are accepted, so that a name in a reply
// cannot point the request anywhere else.
std::expected<std::string, http::Error> gemini_resource_url(std::string_view name);

// POSTs the body, written compactly, with "Content-Type: application/json" and the key
// in "x-goog-api-key". A reply of any status is a response; a stop request ends the
// request with the Cancelled error.
std::expected<http::Response, http::Error> post_gemini_json(const std::string& url, std::string_view api_key,
                                                            const nlohmann::json& body, std::stop_token stop = {});

// DELETE with the key header alone, within the short limit of a clean-up request: it is
// sent after a run ends, stopped or not, and must not hold the run's end for long.
std::expected<http::Response, http::Error> delete_gemini_resource(const std::string& url, std::string_view api_key);

}  // namespace vexorant::commands::subtitle_refine
