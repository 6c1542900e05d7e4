// The fake of Gemini's plain endpoints.
#include "fakes/gemini_rest_fake.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "fakes/ascii.hpp"
#include "fakes/gemini_stream_fake.hpp"

namespace vexorant::fakes {

// Serves key-checked endpoints on a shared server from scripted replies. Each handler first runs
// refusal(), then State::next() picks the scripted reply, and a default is used when there is
// none: a 404 for model methods, a fresh cache for creation, an empty object for deletion.
// Creating a cache adds a DELETE route for its name while the server is running, so a name becomes
// deletable only once a creation reply has given it out. Scripts, turn counters and the created
// and deleted lists share State's mutex, and the routes co-own State.
struct GeminiRestFake::State {
  explicit State(std::string key) : accepted_key(std::move(key)) {}

  const std::string accepted_key;
  std::mutex mutex;
  // Cache deletions are the exception: they share the one key "DELETE", whichever cache is named.
  std::map<std::string, std::vector<Reply>> scripts;  // by path
  std::map<std::string, std::size_t> answered;
  std::size_t caches_made = 0;
  std::vector<std::string> created;
  std::vector<std::string> deleted;

  // The next scripted reply for the path, or none when nothing is scripted.
  std::optional<Reply> next(const std::string& path) {
    std::lock_guard lock(mutex);
    const auto found = scripts.find(path);
    if (found == scripts.end() || found->second.empty()) return std::nullopt;
    std::size_t& turn = answered[path];
    // The count keeps rising while the index stops at the last reply, so three replies are given
    // as 0, 1, 2, 2.
    Reply reply = found->second[std::min(turn, found->second.size() - 1)];
    ++turn;
    return reply;
  }
};

namespace {

// The service's refusal of a request without the right key or body; none when it passes.
std::optional<Reply> refusal(const RecordedRequest& request, const std::string& accepted_key, bool needs_body) {
  const auto key = request.header("x-goog-api-key");
  if (!key) return GeminiStreamFake::error(403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers.");
  if (*key != accepted_key) {
    return GeminiStreamFake::error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.");
  }
  if (needs_body) {
    const auto type = request.header("Content-Type");
    // accept() reports bad JSON, including an empty body, as false instead of throwing. The type
    // must match whole, so one with a charset parameter is refused.
    if (!type || !ascii_iequals(*type, "application/json") || !nlohmann::json::accept(request.body)) {
      return GeminiStreamFake::error(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
    }
  }
  return std::nullopt;
}

std::string body_text(const Reply& reply) {
  std::string text;
  for (const Piece& piece : reply.body) text += piece.bytes;
  return text;
}

// The cache name a successful creation reply gives out.
std::optional<std::string> created_name(const Reply& reply) {
  if (reply.status < 200 || reply.status > 299) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so a scripted
  // reply of arbitrary text simply names no cache.
  const nlohmann::json body = nlohmann::json::parse(body_text(reply), nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) return std::nullopt;
  return body["name"].get<std::string>();
}

}  // namespace

GeminiRestFake::GeminiRestFake(LoopbackServer& server, std::string accepted_key)
    : server_(server), state_(std::make_shared<State>(std::move(accepted_key))) {
  std::shared_ptr<State> state = state_;
  LoopbackServer* on = &server_;
  auto delete_route = [state](const RecordedRequest& request) {
    if (auto refused = refusal(request, state->accepted_key, false)) return *refused;
    {
      // next() locks the same non-recursive mutex, so this lock must end before it is called.
      std::lock_guard lock(state->mutex);
      // Turns "/v1beta/cachedContents/fake-cache-1" into "cachedContents/fake-cache-1", the form
      // created_caches() uses. The name is noted before the reply is chosen, so a scripted error
      // still leaves an entry.
      state->deleted.push_back(request.path.substr(std::string_view("/v1beta/").size()));
    }
    return state->next("DELETE").value_or(Reply::json(200, "{}"));
  };
  server_.route("POST", std::string(cached_contents_path), [state, on, delete_route](const RecordedRequest& request) {
    if (auto refused = refusal(request, state->accepted_key, true)) return *refused;
    std::optional<Reply> reply = state->next(std::string(cached_contents_path));
    if (!reply) {
      std::lock_guard lock(state->mutex);
      reply = cache("cachedContents/fake-cache-" + std::to_string(++state->caches_made));
    }
    if (auto name = created_name(*reply)) {
      {
        std::lock_guard lock(state->mutex);
        state->created.push_back(*name);
      }
      // Registered before the creation reply goes out, so a client can delete at once. Calling
      // route() here does not deadlock because the server runs handlers without holding its own
      // mutex.
      on->route("DELETE", "/v1beta/" + *name, delete_route);
    }
    return *reply;
  });
}

std::string GeminiRestFake::count_tokens_path(std::string_view model) {
  return "/v1beta/models/" + std::string(model) + ":countTokens";
}

std::string GeminiRestFake::generate_path(std::string_view model) {
  return "/v1beta/models/" + std::string(model) + ":generateContent";
}

void GeminiRestFake::script_count_tokens(const std::string& model, std::vector<Reply> replies) {
  script_model_method(count_tokens_path(model), std::move(replies));
}

void GeminiRestFake::script_generate(const std::string& model, std::vector<Reply> replies) {
  script_model_method(generate_path(model), std::move(replies));
}

void GeminiRestFake::script_model_method(const std::string& path, std::vector<Reply> replies) {
  {
    std::lock_guard lock(state_->mutex);
    state_->scripts[path] = std::move(replies);
    state_->answered[path] = 0;
  }
  std::shared_ptr<State> state = state_;
  // Routed after the script is in place, so the first request already finds it. The handler keeps
  // the path, not the replies, so a later script takes effect through State.
  server_.route("POST", path, [state, path](const RecordedRequest& request) {
    if (auto refused = refusal(request, state->accepted_key, true)) return *refused;
    return state->next(path).value_or(GeminiStreamFake::error(404, "NOT_FOUND", "Nothing scripted for " + path));
  });
}

void GeminiRestFake::script_cache_create(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[std::string(cached_contents_path)] = std::move(replies);
  state_->answered[std::string(cached_contents_path)] = 0;
}

void GeminiRestFake::script_cache_delete(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->scripts["DELETE"] = std::move(replies);
  state_->answered["DELETE"] = 0;
}

Reply GeminiRestFake::token_count(std::uint64_t total) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["totalTokens"] = total;
  // nlohmann reads a list of pairs with string keys as an object, so the extra braces make an
  // array of one object.
  body["promptTokensDetails"] = nlohmann::ordered_json::array({{{"modality", "TEXT"}, {"tokenCount", total}}});
  return Reply::json(200, body.dump(2));
}

Reply GeminiRestFake::generated(std::string_view text, std::string_view finish_reason,
                                std::optional<std::int64_t> cached_tokens) {
  nlohmann::ordered_json body =
      nlohmann::ordered_json::parse(GeminiStreamFake::chunk(text, finish_reason, GeminiUsage{120, 30, 150}));
  if (cached_tokens) body["usageMetadata"]["cachedContentTokenCount"] = *cached_tokens;
  return Reply::json(200, body.dump(2));
}

Reply GeminiRestFake::cache(std::string_view name) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["name"] = name;
  body["model"] = "models/gemini-2.5-flash-lite";
  body["createTime"] = "2025-01-01T00:00:00.000000Z";
  body["updateTime"] = "2025-01-01T00:00:00.000000Z";
  body["expireTime"] = "2025-01-01T01:00:00.000000Z";
  body["displayName"] = "subtitle-refine-cache";
  body["usageMetadata"] = {{"totalTokenCount", 43210}};
  return Reply::json(200, body.dump(2));
}

std::vector<std::string> GeminiRestFake::created_caches() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}

std::vector<std::string> GeminiRestFake::deleted_caches() const {
  std::lock_guard lock(state_->mutex);
  return state_->deleted;
}

}  // namespace vexorant::fakes
