// Loopback fakes of the three providers' model-list endpoints that the key tests call:
// Groq "GET /openai/v1/models" and OpenAI "GET /v1/models" with "Authorization: Bearer
// <key>", Gemini "GET /v1beta/models" with "x-goog-api-key: <key>". Each accepts one key
// and answers as the provider does: 200 with a model list for that key, 401 (Groq,
// OpenAI), 400 for a wrong key or 403 for none (Gemini) otherwise. A test may script
// another answer instead, and reads back every request received.
//
//   fakes::ModelListFake groq(fakes::ModelListApi::Groq, "gsk_right");
//   test_support::point_at(env, groq);  // support/provider_hosts.hpp
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace vexorant::fakes {

enum class ModelListApi { Groq, OpenAi, Gemini };

class ModelListFake {
 public:
  ModelListFake(ModelListApi api, std::string accepted_key);

  bool started() const { return server_.started(); }
  // What the provider's base-URL variable is set to: scheme, host and port.
  std::string base_url() const { return server_.url(); }
  std::string_view base_url_variable() const;
  std::string_view path() const;

  void accept_key(std::string key);
  // Every later request gets this reply, whatever key it carries.
  void answer_with(Reply reply);

  // The key a request carried in this provider's header, as sent; none when the header
  // is missing or (for the bearer form) not "Bearer " and a key.
  std::optional<std::string> key_of(const RecordedRequest& request) const;

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  LoopbackServer& server() { return server_; }

 private:
  Reply answer(const RecordedRequest& request) const;

  const ModelListApi api_;
  mutable std::mutex mutex_;
  std::string accepted_key_;
  std::optional<Reply> scripted_;
  LoopbackServer server_;
};

}  // namespace vexorant::fakes
