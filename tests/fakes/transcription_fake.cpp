// The fake of the speech-to-text endpoints.
#include "fakes/transcription_fake.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "fakes/ascii.hpp"

namespace vexorant::fakes {

namespace {

// Plays a speech-to-text provider behind a loopback server. Each request handed to the fallback is
// checked for its path, key and form fields; one that passes gets its reply from the handler if
// there is one, else from the script. Replies come from the builders here, which shape transcripts
// and errors for the chosen API. A mutex guards the script, its position and the handler, since a
// test may change them while requests are being answered.
constexpr std::string_view kBearerPrefix = "Bearer ";

// The result points into `parts`, so callers keep the vector in a local while they use it. The
// first part wins when a name repeats.
const RecordedPart* find_part(const std::vector<RecordedPart>& parts, std::string_view name) {
  for (const RecordedPart& part : parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

// The field may repeat, so a request for both "segment" and "word" counts as asking for words.
bool asked_for_words(const std::vector<RecordedPart>& parts) {
  return std::ranges::any_of(
      parts, [](const RecordedPart& p) { return p.name == "timestamp_granularities[]" && p.data == "word"; });
}

// Token ids and statistics as whisper decoding reports them; their values mean nothing here.
nlohmann::ordered_json segment_value(std::size_t id, const SpokenSegment& segment) {
  // The ordered type writes the keys in the order they are added here.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["id"] = id;
  value["seek"] = 0;
  value["start"] = segment.start;
  value["end"] = segment.end;
  value["text"] = segment.text;
  value["tokens"] = {50365, 2425, 13, 50615};
  value["temperature"] = 0.0;
  value["avg_logprob"] = -0.2312;
  value["compression_ratio"] = 0.8421;
  value["no_speech_prob"] = 0.0113;
  return value;
}

}  // namespace

TranscriptionFake::TranscriptionFake(TranscriptionApi api, std::string accepted_key)
    : api_(api), accepted_key_(std::move(accepted_key)) {
  server_.fallback([this](const RecordedRequest& request) { return answer(request); });
}

std::string_view TranscriptionFake::base_url_variable() const {
  return api_ == TranscriptionApi::Groq ? "VEXORANT_GROQ_BASE_URL" : "VEXORANT_OPENAI_BASE_URL";
}

std::string_view TranscriptionFake::path() const {
  return api_ == TranscriptionApi::Groq ? "/openai/v1/audio/transcriptions" : "/v1/audio/transcriptions";
}

// Starts again at the first reply and drops any handler, which would otherwise keep precedence
// over the new script.
void TranscriptionFake::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  script_ = std::move(replies);
  answered_ = 0;
  handler_ = nullptr;
}

void TranscriptionFake::answer_with(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

Reply TranscriptionFake::transcript(const Transcript& transcript) const {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["task"] = "transcribe";
  body["language"] = transcript.language;
  body["duration"] = transcript.duration;
  if (transcript.text) body["text"] = *transcript.text;
  if (transcript.words) {
    body["words"] = nlohmann::ordered_json::array();
    for (const SpokenWord& word : *transcript.words) {
      // Each inner pair starts with a string, so nlohmann::json reads the braces as one object and
      // not as an array of arrays.
      body["words"].push_back({{"word", word.word}, {"start", word.start}, {"end", word.end}});
    }
  }
  if (transcript.segments) {
    body["segments"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < transcript.segments->size(); ++i) {
      body["segments"].push_back(segment_value(i, (*transcript.segments)[i]));
    }
  }
  if (api_ == TranscriptionApi::Groq) {
    body["x_groq"] = {{"id", "req_01jx4k7m2ffq8ts3bq5tq5x9wz"}};
  } else {
    // Adding 0.999 before the cast cuts off the fraction rounds up to whole seconds: 3.2 becomes
    // 4.199 and gives 4, while 3.0 becomes 3.999 and stays 3.
    body["usage"] = {{"type", "duration"}, {"seconds", static_cast<int>(transcript.duration + 0.999)}};
  }
  Reply reply = Reply::json(200, body.dump());
  reply.header("x-request-id", "req_5f0e3c1b2a");
  return reply;
}

Reply TranscriptionFake::answer_to(const RecordedRequest& request, const Transcript& transcript) const {
  const std::vector<RecordedPart> parts = request.parts();
  const RecordedPart* format = find_part(parts, "response_format");
  // A missing format counts as "json". Any other value, not just "verbose_json", gets the full
  // shape below.
  if (format == nullptr || format->data == "json") {
    return Reply::json(200, nlohmann::json{{"text", transcript.text.value_or("")}}.dump());
  }
  // Works on a copy, so the caller's transcript keeps its words for a later request that asks for
  // them. Segments stay in whatever granularity was asked for.
  Transcript shaped = transcript;
  if (!asked_for_words(parts)) shaped.words.reset();
  return this->transcript(shaped);
}

Reply TranscriptionFake::error(int status, std::string_view message, std::string_view type,
                               std::optional<std::string_view> code) {
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  detail["message"] = message;
  detail["type"] = type;
  detail["param"] = nullptr;
  if (code) detail["code"] = *code;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = std::move(detail);
  return Reply::json(status, body.dump(2));
}

Reply TranscriptionFake::rate_limited(int retry_after_seconds) {
  Reply reply = error(429,
                      "Rate limit reached for model `whisper-large-v3-turbo` on seconds of audio per hour (ASPH): "
                      "Limit 7200, Used 7190, Requested 300. Please try again in 4m10s.",
                      "seconds", "rate_limit_exceeded");
  // Only this header follows the argument; the wait named in the message text is fixed.
  reply.header("retry-after", std::to_string(retry_after_seconds));
  reply.header("x-ratelimit-limit-requests", "2000");
  reply.header("x-ratelimit-remaining-requests", "1999");
  reply.header("x-ratelimit-reset-requests", "43.2s");
  return reply;
}

Reply TranscriptionFake::quota_exhausted() {
  return error(429, "You exceeded your current quota, please check your plan and billing details.",
               "insufficient_quota", "insufficient_quota");
}

std::optional<std::string> TranscriptionFake::key_of(const RecordedRequest& request) {
  const auto authorization = request.header("Authorization");
  // The prefix must match exactly, case and space included, so "bearer abc" yields no key. "Bearer
  // " with nothing after it yields an empty key, which is not the same as none.
  if (!authorization || !authorization->starts_with(kBearerPrefix)) return std::nullopt;
  return authorization->substr(kBearerPrefix.size());
}

std::optional<std::string> TranscriptionFake::field(const RecordedRequest& request, std::string_view name) {
  const std::vector<RecordedPart> parts = request.parts();
  const RecordedPart* part = find_part(parts, name);
  if (part == nullptr) return std::nullopt;
  return part->data;
}

// The first check that fails decides the error. A refused request returns before the script is
// touched, so it does not use up a scripted reply.
Reply TranscriptionFake::answer(const RecordedRequest& request) {
  if (request.method != "POST" || request.path != path()) {
    return error(404, "Unknown request URL: " + request.method + " " + request.path + ". Please check the URL.",
                 "invalid_request_error", "unknown_url");
  }
  const std::optional<std::string> key = key_of(request);
  if (!key || *key != accepted_key_) {
    return error(401, "Invalid API Key", "invalid_request_error", "invalid_api_key");
  }
  const auto type = request.header("Content-Type");
  const std::vector<RecordedPart> parts = request.parts();
  // Parameters such as the boundary follow the first ';' and are cut off before the comparison.
  // Without a ';', find gives npos and substr keeps the whole value.
  if (!type || !ascii_iequals(type->substr(0, type->find(';')), "multipart/form-data") || parts.empty()) {
    return error(400, "request Content-Type isn't multipart/form-data", "invalid_request_error", std::nullopt);
  }
  const RecordedPart* file = find_part(parts, "file");
  // A plain text field named "file" is refused too, since an upload must carry a file name.
  if (file == nullptr || !file->file_name) {
    return error(400, "file must be provided", "invalid_request_error", std::nullopt);
  }
  if (find_part(parts, "model") == nullptr) {
    return error(400, "model must be provided", "invalid_request_error", std::nullopt);
  }

  std::unique_lock lock(mutex_);
  if (handler_) {
    // Copied and then called without the lock, so a handler may itself call script() or
    // answer_with(), and a slow one does not hold up other requests.
    Handler handler = handler_;
    lock.unlock();
    return handler(request);
  }
  if (script_.empty()) return error(500, "no reply scripted in this fake", "server_error", std::nullopt);
  // With two replies the requests get index 0, 1, 1 and so on. The empty script was answered
  // above, so size() - 1 cannot wrap around.
  const Reply reply = script_[std::min(answered_, script_.size() - 1)];
  ++answered_;
  return reply;
}

}  // namespace vexorant::fakes
