// A loopback fake of Gemini's streamed generation endpoint:
// "POST /v1beta/models/<model>:streamGenerateContent?alt=sse" with the key in
// "x-goog-api-key" and a JSON body. It answers as the service does: server-sent events
// ("data: <chunk JSON>\r\n\r\n", "text/event-stream") in the replies a test scripted for
// the model, and Gemini error bodies {"error": {"code", "message", "status"}} with their
// statuses for a wrong or missing key (400, 403), a body that is not JSON (400), a model
// without a script (404) or a request without "alt=sse" (400). Every request is recorded.
//
//   fakes::GeminiStreamFake gemini("key-1");
//   test_support::point_at(env, gemini);  // support/provider_hosts.hpp
//   gemini.script("gemini-2.5-flash", {fakes::Reply::event_stream({
//       {fakes::GeminiStreamFake::event(fakes::GeminiStreamFake::chunk("Hello", "STOP"))}})});
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace vexorant::fakes {

struct GeminiUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t candidates_tokens = 0;
  std::int64_t total_tokens = 0;
};

class GeminiStreamFake {
 public:
  static constexpr std::string_view base_url_variable = "VEXORANT_GEMINI_BASE_URL";

  explicit GeminiStreamFake(std::string accepted_key);

  bool started() const { return server_.started(); }
  std::string base_url() const { return server_.url(); }
  // "/v1beta/models/<model>:streamGenerateContent"
  static std::string stream_path(std::string_view model);

  // The replies to requests for `model`, in turn; the last one repeats.
  void script(const std::string& model, std::vector<Reply> replies);

  // One event as the service frames it: "data: " + JSON + "\r\n\r\n".
  static std::string event(std::string_view json);
  // A GenerateContentResponse chunk with one candidate whose one part holds `text`, and
  // the finish reason and token counts when given.
  static std::string chunk(std::string_view text, std::optional<std::string_view> finish_reason = std::nullopt,
                           std::optional<GeminiUsage> usage = std::nullopt);
  // The service's error reply: {"error": {"code": status, "message": ..., "status": ...}}.
  static Reply error(int status, std::string_view google_status, std::string_view message);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  LoopbackServer& server() { return server_; }

 private:
  Reply answer(const RecordedRequest& request);

  const std::string accepted_key_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> scripts_;
  std::map<std::string, std::size_t> answered_;
  LoopbackServer server_;  // last: its threads stop before the scripts go
};

}  // namespace vexorant::fakes
