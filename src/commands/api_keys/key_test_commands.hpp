// The three key tests: one GET of the provider's model list with the key, judged by the
// status of the answer alone. A typed key is tested as given; no key, an empty one, or
// one holding "*" (the page's masked preview) tests the stored key. When the provider
// accepts a key that is also the stored one, the time of the test is recorded.
//
// The key goes in a header only, never in the URL, a log line or an error text. The
// request has a connect and a total time-out and follows no redirect, so a redirecting
// answer is judged as it is and the key never travels to another host.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/api_keys/api_key_context.hpp"
#include "commands/api_keys/key_commands.hpp"
#include "commands/streaming_gemini/gemini_request.hpp"
#include "http/error.hpp"
#include "http/request.hpp"
#include "model/api_key_records.hpp"

namespace vexorant::commands::api_keys {

// The GET of a provider's model list with the key, before the key test's own client
// settings; fails when the provider's configured base address is refused.
using ModelListRequest = std::expected<http::Request, http::Error> (*)(const std::string& key);

struct KeyTestProvider {
  std::string_view id;    // "groq"
  std::string_view name;  // "Groq", as the texts name it
  ModelListRequest model_list_request;
};

// The base address and "/openai/v1/models" of Groq, "/v1/models" of OpenAI, with
// "Authorization: Bearer <key>" and then "Accept: application/json".
std::expected<http::Request, http::Error> groq_model_list_request(const std::string& key);
std::expected<http::Request, http::Error> openai_model_list_request(const std::string& key);

inline constexpr KeyTestProvider groq_key_test{"groq", "Groq", &groq_model_list_request};
inline constexpr KeyTestProvider openai_key_test{"openai", "OpenAI", &openai_model_list_request};
// "/v1beta/models" with "Accept" and then the key in "x-goog-api-key", as every Gemini
// request carries it.
inline constexpr KeyTestProvider gemini_key_test{"gemini", "Gemini", &streaming_gemini::gemini_model_list_request};

inline constexpr std::string_view key_test_user_agent = "Mozilla/5.0 Vexorant/1.0 (+https://vexorant.app)";
inline constexpr std::chrono::seconds key_test_connect_timeout{10};
inline constexpr std::chrono::seconds key_test_total_timeout{30};

// The reply: an envelope whenever the provider answered (`success` false with
// `data` {ok false, "HTTP_<code>"} and error "HTTP_<code>" / "HTTP <code> <reason>" for a
// non-2xx status); a rejection text when no key is stored, the request could not be sent
// or answered, or recording an accepted key failed. Blocks; call it from a worker thread.
CommandReply<model::ApiKeyTestResult> test_api_key(const KeyTestProvider& provider,
                                                   const std::optional<std::string>& key,
                                                   const ApiKeyContext& context = {});

CommandReply<model::ApiKeyTestResult> test_groq_api_key(const std::optional<std::string>& key,
                                                        const ApiKeyContext& context = {});
CommandReply<model::ApiKeyTestResult> test_openai_api_key(const std::optional<std::string>& key,
                                                          const ApiKeyContext& context = {});
CommandReply<model::ApiKeyTestResult> test_gemini_api_key(const std::optional<std::string>& key,
                                                          const ApiKeyContext& context = {});

}  // namespace vexorant::commands::api_keys
