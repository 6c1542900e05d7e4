// Round trips of the HTTP client against a loopback fake: a small JSON answer, a
// multipart upload of one speech chunk, and a long event stream handed out in pieces.
#include <benchmark/benchmark.h>

#include "fakes/loopback_server.hpp"
#include "http/client.hpp"

namespace {

using vexorant::fakes::LoopbackServer;
using vexorant::fakes::Piece;
using vexorant::fakes::Reply;
namespace http = vexorant::http;

// Times the HTTP client's send and stream calls against a server started inside each benchmark.
// Each function sets up its route, client and request before the timed loop, so the loop covers
// only the calls and their error checks. The two send benchmarks differ in what dominates: a tiny
// exchange shows the cost per call, a large body the cost per byte. The streaming one hands each
// piece to a callback that only counts it, so throughput there is measured on bytes received.
void BM_SmallJsonRoundTrip(benchmark::State& state) {
  LoopbackServer server;
  server.route("GET", "/v1beta/models", Reply::json(200, R"({"models":[{"name":"models/m"}]})"));
  const http::Client client = *http::Client::create({.user_agent = "Mozilla/5.0 Vexorant/1.0"});
  const http::Request request{.url = server.url("/v1beta/models"),
                              .headers = {{"Accept", "application/json"}, {"x-goog-api-key", "k"}}};
  for (auto _ : state) {
    auto response = client.send(request);
    if (!response) state.SkipWithError(response.error().text.c_str());
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_SmallJsonRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_MultipartUpload(benchmark::State& state) {
  LoopbackServer server;
  server.route("POST", "/openai/v1/audio/transcriptions", Reply::json(200, R"({"text":""})"));
  const http::Client client = *http::Client::create();
  const std::string audio(static_cast<std::size_t>(state.range(0)), '\x5A');
  const http::Request request{.method = "POST",
                              .url = server.url("/openai/v1/audio/transcriptions"),
                              .body = http::FormBody{{http::FormPart::bytes("file", audio, "chunk.m4a", "audio/m4a"),
                                                      http::FormPart::text("model", "whisper-large-v3")}}};
  for (auto _ : state) {
    auto response = client.send(request);
    if (!response) state.SkipWithError(response.error().text.c_str());
  }
  // Counts the audio alone, not the multipart boundaries or the model field, so the rate is per
  // byte of audio sent.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The arguments are body sizes in bytes: 1,048,576 and 8,388,608.
BENCHMARK(BM_MultipartUpload)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_EventStream(benchmark::State& state) {
  LoopbackServer server;
  std::vector<Piece> events;
  const std::string event = "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"token \"}]}}]}\n\n";
  // One piece per event: the event is 66 bytes long, so the argument 1000 queues 66,000 bytes for
  // one answer.
  for (int i = 0; i < state.range(0); ++i) events.push_back(Piece{event});
  server.route("POST", "/v1beta/models/m:streamGenerateContent", Reply::event_stream(events));
  const http::Client client = *http::Client::create();
  const http::Request request{.method = "POST",
                              .url = server.url("/v1beta/models/m:streamGenerateContent?alt=sse"),
                              .body = http::BytesBody::json("{}")};
  // Runs on across iterations, which is why the total below is not multiplied by the iteration
  // count.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto result = client.stream(request, {}, [&](std::string_view piece) {
      bytes += piece.size();
      return http::Flow::Continue;
    });
    if (!result) state.SkipWithError(result.error().text.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EventStream)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
