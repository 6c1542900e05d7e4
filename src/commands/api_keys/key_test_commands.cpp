// Testing a key against its provider's model list.
#include "commands/api_keys/key_test_commands.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/api_keys/key_check_record.hpp"
#include "commands/api_keys/log_target.hpp"
#include "http/base_url.hpp"
#include "http/client.hpp"
#include "http/status.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::api_keys {

namespace {

// The page sends its masked preview of a stored key (or nothing) to test the stored one.
bool wants_stored_key(const std::optional<std::string>& key) {
  return !key || key->empty() || key->find('*') != std::string::npos;
}

// Shared by the Groq and OpenAI requests, which differ in service and path alone. A refused base
// address comes back as the error before the key is put into any header.
std::expected<http::Request, http::Error> bearer_model_list_request(http::Service service, std::string_view path,
                                                                    const std::string& key) {
  auto base = http::base_url(service);
  if (!base) return std::unexpected(std::move(base.error()));
  return http::Request{
      .method = "GET",
      .url = *base + std::string(path),
      .headers = {{"Authorization", "Bearer " + key}, {"Accept", "application/json"}},
  };
}

// The status of the provider's answer to the key; the body is never read.
std::expected<std::uint16_t, std::string> model_list_status(const KeyTestProvider& provider, const std::string& key) {
  // A new client serves one test. With redirects off, a 302 arrives here as the status itself and
  // later counts as a refusal.
  auto client = http::Client::create({
      .user_agent = std::string(key_test_user_agent),
      .connect_timeout = key_test_connect_timeout,
      .total_timeout = key_test_total_timeout,
      .follow_redirects = false,
  });
  if (!client) return std::unexpected(std::move(client.error().text));
  auto request = provider.model_list_request(key);
  if (!request) return std::unexpected(std::move(request.error().text));

  // Both callbacks stop the transfer: the status in the head is all the test needs, so the
  // exchange ends once the head has arrived. An error here means that no usable answer came, not
  // that the key was refused.
  auto answer = client->stream(
      *request, [](const http::ResponseHead&) { return http::Flow::Stop; },
      [](std::string_view) { return http::Flow::Stop; });
  if (!answer) return std::unexpected(std::move(answer.error().text));
  return answer->head.status;
}

// A refusal is still a delivered answer, so it travels as an envelope on the success side of
// CommandReply. For 401 the code "HTTP_401" stands in both the data's message and the error's
// code.
json::ApiResponse<model::ApiKeyTestResult> refused(std::uint16_t status) {
  std::string code = "HTTP_" + std::to_string(status);
  return {
      .success = false,
      .data = model::ApiKeyTestResult{.ok = false, .message = code},
      .error = json::ApiError{.code = code, .message = "HTTP " + http::status_text(status)},
  };
}

}  // namespace

std::expected<http::Request, http::Error> groq_model_list_request(const std::string& key) {
  return bearer_model_list_request(http::Service::Groq, "/openai/v1/models", key);
}

std::expected<http::Request, http::Error> openai_model_list_request(const std::string& key) {
  return bearer_model_list_request(http::Service::OpenAi, "/v1/models", key);
}

// Picks the key, asks the provider, then records an accepted key, in that order. The three
// provider functions below differ only in the KeyTestProvider they pass in.
CommandReply<model::ApiKeyTestResult> test_api_key(const KeyTestProvider& provider,
                                                   const std::optional<std::string>& key,
                                                   const ApiKeyContext& context) {
  std::string tested_key;
  // One "*" anywhere is enough: "abcd****" is never sent to the provider, and the stored key is
  // read in its place.
  if (wants_stored_key(key)) {
    logger::info(log_target, "[API:Test] Testing {} with stored key from database", provider.name);
    auto stored = read_api_key(provider.id, context);
    // Whatever kept the read from giving a key, the page gets this one text; the read's own error
    // is not passed on.
    if (!stored) return std::unexpected(fmt::format("No {} API key configured", provider.name));
    tested_key = std::move(*stored);
  } else {
    logger::info(log_target, "[API:Test] Testing {} with provided key", provider.name);
    tested_key = *key;
  }

  auto status = model_list_status(provider, tested_key);
  if (!status) return std::unexpected(std::move(status.error()));
  // The whole 2xx range counts as accepted: 200 and 204 pass, while 302, 401 and 500 are refused.
  const bool ok = *status >= 200 && *status <= 299;
  logger::info(log_target, "[API:Test] {} test result: {} (HTTP {})", provider.name, ok ? "success" : "failed",
               *status);
  // Returning before the recording step leaves the time of the last successful test untouched by a
  // refused key.
  if (!ok) return refused(*status);

  // The tested key goes along because a typed key may differ from the stored one, and the time
  // belongs to the stored key alone. If recording fails, the caller gets a rejection text even
  // though the provider accepted the key.
  if (auto recorded = record_api_key_check(provider.id, tested_key, context); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return json::ApiResponse<model::ApiKeyTestResult>::ok(model::ApiKeyTestResult{.ok = true});
}

CommandReply<model::ApiKeyTestResult> test_groq_api_key(const std::optional<std::string>& key,
                                                        const ApiKeyContext& context) {
  return test_api_key(groq_key_test, key, context);
}

CommandReply<model::ApiKeyTestResult> test_openai_api_key(const std::optional<std::string>& key,
                                                          const ApiKeyContext& context) {
  return test_api_key(openai_key_test, key, context);
}

CommandReply<model::ApiKeyTestResult> test_gemini_api_key(const std::optional<std::string>& key,
                                                          const ApiKeyContext& context) {
  return test_api_key(gemini_key_test, key, context);
}

}  // namespace vexorant::commands::api_keys
