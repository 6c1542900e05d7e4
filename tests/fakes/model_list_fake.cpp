// The model-list fakes of Groq, OpenAI and Gemini.
#include "fakes/model_list_fake.hpp"

#include <utility>

namespace vexorant::fakes {

namespace {

// Answers model-list requests the way each provider would, judging the key the request carries.
// The constructor routes the one path of the chosen API to answer(), which the server runs on its
// own threads while the test may call accept_key() or answer_with(); the mutex guards the accepted
// key and the scripted reply they share. A scripted reply wins over the key check, and otherwise
// key_of() extracts the key and the API decides which success or error body goes out.
constexpr std::string_view kBearerPrefix = "Bearer ";

Reply openai_style_model_list() {
  return Reply::json(200, R"({"object":"list","data":[{"id":"whisper-large-v3","object":"model",)"
                          R"("created":1693721698,"owned_by":"OpenAI","active":true}]})");
}

Reply openai_style_invalid_key() {
  return Reply::json(401, R"({"error":{"message":"Invalid API Key","type":"invalid_request_error",)"
                          R"("code":"invalid_api_key"}})");
}

Reply gemini_model_list() {
  return Reply::json(200, R"({"models":[{"name":"models/gemini-2.5-flash","displayName":"Gemini 2.5 Flash",)"
                          R"("supportedGenerationMethods":["generateContent","countTokens"]}]})");
}

Reply gemini_invalid_key() {
  return Reply::json(400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",)"
                          R"("status":"INVALID_ARGUMENT"}})");
}

Reply gemini_missing_key() {
  return Reply::json(403, R"({"error":{"code":403,"message":"Method doesn't allow unregistered callers.",)"
                          R"("status":"PERMISSION_DENIED"}})");
}

}  // namespace

ModelListFake::ModelListFake(ModelListApi api, std::string accepted_key)
    : api_(api), accepted_key_(std::move(accepted_key)) {
  // The handler keeps a pointer to this object. server_ is the last member and so is destroyed
  // first, which joins its threads while the mutex and key that answer() uses still exist.
  server_.route("GET", std::string(path()), [this](const RecordedRequest& request) { return answer(request); });
}

std::string_view ModelListFake::base_url_variable() const {
  switch (api_) {
    case ModelListApi::Groq:
      return "VEXORANT_GROQ_BASE_URL";
    case ModelListApi::OpenAi:
      return "VEXORANT_OPENAI_BASE_URL";
    case ModelListApi::Gemini:
      return "VEXORANT_GEMINI_BASE_URL";
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can warn
  // when a new one is not handled above.
  return {};
}

std::string_view ModelListFake::path() const {
  switch (api_) {
    case ModelListApi::Groq:
      return "/openai/v1/models";
    case ModelListApi::OpenAi:
      return "/v1/models";
    case ModelListApi::Gemini:
      return "/v1beta/models";
  }
  return {};
}

void ModelListFake::accept_key(std::string key) {
  std::lock_guard lock(mutex_);
  accepted_key_ = std::move(key);
}

void ModelListFake::answer_with(Reply reply) {
  std::lock_guard lock(mutex_);
  // Nothing here clears the script again, so a later accept_key() does not change the answers.
  scripted_ = std::move(reply);
}

std::optional<std::string> ModelListFake::key_of(const RecordedRequest& request) const {
  if (api_ == ModelListApi::Gemini) return request.header("x-goog-api-key");
  const auto authorization = request.header("Authorization");
  // The prefix is matched exactly, case and space included: "Bearer abc" gives "abc", while
  // "bearer abc" counts as no key.
  if (!authorization || !authorization->starts_with(kBearerPrefix)) return std::nullopt;
  return authorization->substr(kBearerPrefix.size());
}

Reply ModelListFake::answer(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  if (scripted_) return *scripted_;
  // key_of() takes no lock itself, which matters because the mutex is already held and is not
  // recursive.
  const std::optional<std::string> key = key_of(request);
  const bool accepted = key && *key == accepted_key_;
  if (api_ != ModelListApi::Gemini) return accepted ? openai_style_model_list() : openai_style_invalid_key();
  if (accepted) return gemini_model_list();
  return key ? gemini_invalid_key() : gemini_missing_key();
}

}  // namespace vexorant::fakes
