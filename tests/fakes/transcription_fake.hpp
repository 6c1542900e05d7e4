// A loopback fake of the Groq and OpenAI speech-to-text endpoints: Groq
// "POST /openai/v1/audio/transcriptions" and OpenAI "POST /v1/audio/transcriptions", with
// "Authorization: Bearer <key>" and a multipart/form-data body ("file", "model",
// "response_format", "timestamp_granularities[]", "language", "prompt"). It checks a
// request as the providers do and answers in their wire format:
//   - 404 for another path or method, 401 "invalid_api_key" for a wrong or missing key,
//     400 "invalid_request_error" for a body that is not a form or lacks "file" or "model";
//   - otherwise the reply the test scripted: in turn (the last repeats), or from a handler
//     that sees the request (to answer each chunk by its file name).
// Transcripts are written as the provider writes "verbose_json" (segments with their
// decoding statistics, words only when word timestamps were asked for, Groq's "x_groq"
// or OpenAI's "usage"), or as {"text"} for "json". Every request is recorded.
//
//   fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, "gsk_test");
//   test_support::point_at(env, groq);  // support/provider_hosts.hpp
//   groq.script({groq.transcript({.text = " Hello", .words = {{" Hello", 0.0, 0.4}}})});
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace vexorant::fakes {

enum class TranscriptionApi { Groq, OpenAi };

struct SpokenWord {
  std::string word;
  double start = 0.0;
  double end = 0.0;
};

struct SpokenSegment {
  double start = 0.0;
  double end = 0.0;
  std::string text;
};

// What a transcript reply holds; an absent list is left out of the reply.
struct Transcript {
  std::optional<std::string> text;
  std::optional<std::vector<SpokenSegment>> segments;
  std::optional<std::vector<SpokenWord>> words;
  std::string language = "english";
  double duration = 0.0;
};

class TranscriptionFake {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  TranscriptionFake(TranscriptionApi api, std::string accepted_key);

  bool started() const { return server_.started(); }
  std::string base_url() const { return server_.url(); }
  std::uint16_t port() const { return server_.port(); }
  std::string_view base_url_variable() const;
  std::string_view path() const;

  // Replies to accepted requests in turn; the last one repeats.
  void script(std::vector<Reply> replies);
  // Decides the reply to every accepted request; replaces a script.
  void answer_with(Handler handler);

  // 200 with the transcript as "verbose_json" in this provider's shape. The words go out
  // whatever the request asked; `answer_to` gives a reply that honours the request.
  Reply transcript(const Transcript& transcript) const;
  // The reply the provider gives to `request` for this transcript: {"text"} for the
  // "json" format, words only when "word" timestamps were asked for.
  Reply answer_to(const RecordedRequest& request, const Transcript& transcript) const;

  // {"error": {"message", "type", "param": null, "code"}}; "code" left out when absent.
  static Reply error(int status, std::string_view message, std::string_view type, std::optional<std::string_view> code);
  // 429 with "retry-after" and the rate-limit headers, code "rate_limit_exceeded".
  static Reply rate_limited(int retry_after_seconds);
  // 429 of an exhausted plan, code "insufficient_quota".
  static Reply quota_exhausted();

  // The key a request carried as a bearer token; none when it had none.
  static std::optional<std::string> key_of(const RecordedRequest& request);
  // The value of the first text part of that name.
  static std::optional<std::string> field(const RecordedRequest& request, std::string_view name);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  LoopbackServer& server() { return server_; }

 private:
  Reply answer(const RecordedRequest& request);

  const TranscriptionApi api_;
  const std::string accepted_key_;
  std::mutex mutex_;
  std::vector<Reply> script_;
  std::size_t answered_ = 0;
  Handler handler_;
  LoopbackServer server_;  // last: its threads stop before the scripts go
};

}  // namespace vexorant::fakes
