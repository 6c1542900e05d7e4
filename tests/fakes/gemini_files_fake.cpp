// The fake of the Gemini file store's upload endpoint.
#include "fakes/gemini_files_fake.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "fakes/ascii.hpp"
#include "fakes/gemini_stream_fake.hpp"

namespace vexorant::fakes {

// Answers multipart uploads on a server owned elsewhere: the route checks the key, then the form,
// then looks for a scripted reply, and only when none applies stores the part and describes it as
// JSON. State keeps the scripts and stored files behind one mutex, because requests run on the
// server's threads while a test scripts and reads. The route co-owns State but reaches the server
// through a plain pointer.
struct GeminiFilesFake::State {
  struct Script {
    std::string name_part;
    std::vector<Reply> replies;
    std::size_t answered = 0;
  };

  explicit State(std::string key) : accepted_key(std::move(key)) {}

  const std::string accepted_key;
  mutable std::mutex mutex;
  std::vector<Script> scripts;
  std::vector<StoredFile> files;
  std::size_t made = 0;

  // Takes the lock itself, so callers must not hold the mutex. A script with no replies is passed
  // over, and an upload without a file name matches no script.
  std::optional<Reply> scripted(const std::optional<std::string>& file_name) {
    std::lock_guard lock(mutex);
    for (Script& script : scripts) {
      if (script.replies.empty() || !file_name || file_name->find(script.name_part) == std::string::npos) continue;
      // The index stops at the last reply: with two replies, answered counts 0, 1, 2 give replies
      // 0, 1, 1.
      Reply reply = script.replies[std::min(script.answered, script.replies.size() - 1)];
      ++script.answered;
      return reply;
    }
    return std::nullopt;
  }
};

namespace {

Reply invalid(std::string_view message) { return GeminiStreamFake::error(400, "INVALID_ARGUMENT", message); }

}  // namespace

GeminiFilesFake::GeminiFilesFake(LoopbackServer& server, std::string accepted_key)
    : server_(server), state_(std::make_shared<State>(std::move(accepted_key))) {
  std::shared_ptr<State> state = state_;
  LoopbackServer* on = &server_;
  server_.route("POST", std::string(upload_path), [state, on](const RecordedRequest& request) {
    const auto key = request.header("x-goog-api-key");
    if (!key) return GeminiStreamFake::error(403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers.");
    if (*key != state->accepted_key) return invalid("API key not valid. Please pass a valid API key.");
    const auto type = request.header("Content-Type");
    // Only the first 19 characters, the length of "multipart/form-data", are compared, so a
    // boundary parameter may follow.
    if (!type || !ascii_iequals(type->substr(0, std::min<std::size_t>(type->size(), 19)), "multipart/form-data")) {
      return invalid("Upload requests must use multipart/form-data in this fake.");
    }
    const std::vector<RecordedPart> parts = request.parts();
    if (parts.size() != 1 || parts.front().name != "file") {
      return invalid("An upload carries exactly one form part named \"file\".");
    }
    const RecordedPart& part = parts.front();
    // A scripted reply returns before anything is stored or numbered, so it uses up no file id.
    if (auto reply = state->scripted(part.file_name)) return *reply;

    StoredFile file;
    {
      std::lock_guard lock(state->mutex);
      // Numbering and appending share one lock, so simultaneous uploads get distinct ids and
      // stored() lists them in id order.
      const std::string id = "fake-file-" + std::to_string(++state->made);
      file = StoredFile{"files/" + id, on->url("/v1beta/files/" + id),
                        part.content_type.value_or("application/octet-stream"), part.file_name, part.data};
      state->files.push_back(file);
    }
    return Reply::json(200, file_json(file));
  });
}

void GeminiFilesFake::script_for_name(std::string name_part, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(State::Script{std::move(name_part), std::move(replies), 0});
}

std::vector<GeminiFilesFake::StoredFile> GeminiFilesFake::stored() const {
  std::lock_guard lock(state_->mutex);
  return state_->files;
}

std::string GeminiFilesFake::file_json(const StoredFile& file) {
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["name"] = file.name;
  info["mimeType"] = file.mime_type;
  // A string, as protobuf's JSON form writes 64-bit integers.
  info["sizeBytes"] = std::to_string(file.data.size());
  info["createTime"] = "2025-01-01T00:00:00.000000Z";
  info["updateTime"] = "2025-01-01T00:00:00.000000Z";
  info["expirationTime"] = "2025-01-03T00:00:00.000000Z";
  info["uri"] = file.uri;
  info["state"] = "ACTIVE";
  info["source"] = "UPLOADED";
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["file"] = std::move(info);
  return body.dump(2);
}

}  // namespace vexorant::fakes
