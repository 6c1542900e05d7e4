// The fake of Gemini's streamed generation endpoint.
#include "fakes/gemini_stream_fake.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "fakes/ascii.hpp"

namespace vexorant::fakes {
namespace {

// Answers streamed generation requests from per-model reply scripts and builds the JSON that
// replies carry. The constructor makes answer() the server's fallback, so it sees the requests no
// exact route takes, which lets other fakes add routes through server(). answer() takes the model
// from the path, checks key, query and body in that order, then gives the model's next reply. It
// runs on the server's threads, so it shares the scripts and turn counters with script() under
// mutex_.
constexpr std::string_view kPathPrefix = "/v1beta/models/";
constexpr std::string_view kMethodSuffix = ":streamGenerateContent";

}  // namespace

GeminiStreamFake::GeminiStreamFake(std::string accepted_key) : accepted_key_(std::move(accepted_key)) {
  // Set in the body, when all members exist, because the server's threads call answer() through
  // this.
  server_.fallback([this](const RecordedRequest& request) { return answer(request); });
}

std::string GeminiStreamFake::stream_path(std::string_view model) {
  return std::string(kPathPrefix) + std::string(model) + std::string(kMethodSuffix);
}

void GeminiStreamFake::script(const std::string& model, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[model] = std::move(replies);
  // A new script starts from its first reply, even when the old one was partly used.
  answered_[model] = 0;
}

std::string GeminiStreamFake::event(std::string_view json) { return "data: " + std::string(json) + "\r\n\r\n"; }

std::string GeminiStreamFake::chunk(std::string_view text, std::optional<std::string_view> finish_reason,
                                    std::optional<GeminiUsage> usage) {
  nlohmann::ordered_json part = nlohmann::ordered_json::object();
  part["text"] = text;
  nlohmann::ordered_json content = nlohmann::ordered_json::object();
  content["parts"] = nlohmann::ordered_json::array();
  content["parts"].push_back(std::move(part));
  content["role"] = "model";
  nlohmann::ordered_json candidate = nlohmann::ordered_json::object();
  candidate["content"] = std::move(content);
  if (finish_reason) candidate["finishReason"] = *finish_reason;
  candidate["index"] = 0;
  nlohmann::ordered_json response = nlohmann::ordered_json::object();
  response["candidates"] = nlohmann::ordered_json::array();
  response["candidates"].push_back(std::move(candidate));
  if (usage) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    counts["promptTokenCount"] = usage->prompt_tokens;
    counts["candidatesTokenCount"] = usage->candidates_tokens;
    counts["totalTokenCount"] = usage->total_tokens;
    response["usageMetadata"] = std::move(counts);
  }
  response["modelVersion"] = "gemini-2.5-flash";
  // Dumped without indentation, and with line breaks in the text escaped, so the JSON fits the
  // single data line event() writes.
  return response.dump();
}

Reply GeminiStreamFake::error(int status, std::string_view google_status, std::string_view message) {
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  detail["code"] = status;
  detail["message"] = message;
  detail["status"] = google_status;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = std::move(detail);
  Reply reply = Reply::json(status, body.dump(2));
  reply.header("Vary", "Origin");
  return reply;
}

Reply GeminiStreamFake::answer(const RecordedRequest& request) {
  const std::string_view path = request.path;
  if (request.method != "POST" || !path.starts_with(kPathPrefix) || !path.ends_with(kMethodSuffix)) {
    return error(404, "NOT_FOUND", "The requested URL was not found on this server.");
  }
  // The prefix ends in a slash and the suffix has none, so the two cannot overlap and the length
  // cannot go below zero. A 53-character path minus 15 and 22 leaves the 16 of "gemini-2.5-flash".
  const std::string model(path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - kMethodSuffix.size()));

  const auto key = request.header("x-goog-api-key");
  if (!key) return error(403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers.");
  if (*key != accepted_key_) return error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.");
  // The whole query is compared, so an extra parameter is refused too.
  if (request.query != "alt=sse") return error(400, "INVALID_ARGUMENT", "Streaming needs alt=sse in this fake.");
  const auto type = request.header("Content-Type");
  if (!type || !ascii_iequals(*type, "application/json") || !nlohmann::json::accept(request.body)) {
    return error(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
  }

  std::lock_guard lock(mutex_);
  const auto found = scripts_.find(model);
  if (found == scripts_.end() || found->second.empty()) {
    return error(404, "NOT_FOUND",
                 "models/" + model + " is not found for API version v1beta, or is not supported for generateContent.");
  }
  std::size_t& turn = answered_[model];
  // The index stops at the last reply, so two replies are given as 0, 1, 1. The return value is
  // copied before the lock ends, so script() cannot replace the reply midway.
  const Reply& reply = found->second[std::min(turn, found->second.size() - 1)];
  ++turn;
  return reply;
}

}  // namespace vexorant::fakes
