// A loopback fake of Gemini's plain (non-streamed) endpoints, on the server of another
// fake so that one base URL serves both (usually the streaming fake's):
// - "POST /v1beta/models/<model>:countTokens" and "POST /v1beta/models/<model>:generateContent",
//   answered with the replies a test scripted for the model, in turn (the last repeats);
// - "POST /v1beta/cachedContents", answered with a created cache of a fresh name
//   ("cachedContents/fake-cache-<n>") unless the test scripted replies;
// - "DELETE /v1beta/<cache name>" for every cache it created, answered 200 {} unless the
//   test scripted replies.
// Every request needs the key in "x-goog-api-key" (missing: 403, wrong: 400) and a POST
// needs a JSON body (else 400), with the service's error bodies. Requests are recorded by
// the server.
//
//   fakes::GeminiStreamFake stream("key-1");
//   fakes::GeminiRestFake rest(stream.server(), "key-1");
//   rest.script_count_tokens("gemini-2.5-flash-lite", {fakes::GeminiRestFake::token_count(1200)});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace vexorant::fakes {

class GeminiRestFake {
 public:
  GeminiRestFake(LoopbackServer& server, std::string accepted_key);

  static std::string count_tokens_path(std::string_view model);
  static std::string generate_path(std::string_view model);
  static constexpr std::string_view cached_contents_path = "/v1beta/cachedContents";

  void script_count_tokens(const std::string& model, std::vector<Reply> replies);
  void script_generate(const std::string& model, std::vector<Reply> replies);
  // Replies to cache creation in turn; a 2xx reply whose JSON names a cache makes that
  // name deletable.
  void script_cache_create(std::vector<Reply> replies);
  void script_cache_delete(std::vector<Reply> replies);

  // {"totalTokens": n}
  static Reply token_count(std::uint64_t total);
  // A GenerateContentResponse with one candidate whose one part holds `text`, with
  // "cachedContentTokenCount" in its usage when given.
  static Reply generated(std::string_view text, std::string_view finish_reason = "STOP",
                         std::optional<std::int64_t> cached_tokens = std::nullopt);
  // A created cache as the service describes it.
  static Reply cache(std::string_view name);

  // The names of the caches created so far and of those deleted, in order.
  std::vector<std::string> created_caches() const;
  std::vector<std::string> deleted_caches() const;

 private:
  struct State;
  // Scripts the replies of a model method's path and routes its POSTs to them.
  void script_model_method(const std::string& path, std::vector<Reply> replies);
  LoopbackServer& server_;
  std::shared_ptr<State> state_;  // shared with the routes, which may outlive this object
};

}  // namespace vexorant::fakes
