// Streamed responses: the head before the first piece, pieces in order as they arrive,
// handlers that stop the transfer, cuts mid-stream and cancellation of a stalled stream.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "fakes/loopback_server.hpp"
#include "http/client.hpp"
#include "support/eventually.hpp"

namespace vexorant::http {
namespace {

using fakes::Ending;
using fakes::Piece;
using fakes::Reply;
using namespace std::chrono_literals;

class ClientStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()) << server.start_error(); }

  Request get(std::string_view path) { return {.url = server.url(path)}; }

  fakes::LoopbackServer server;
  Client client = *Client::create();
};

TEST_F(ClientStreamTest, PiecesArriveInOrderAsTheServerSendsThem) {
  const std::vector<std::string> events = {"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n", "data: {\"n\":3}\n\n"};
  // The later pieces are held until the client has handed out what came before, so the
  // test passes only if each piece reaches the handler while the response is still open.
  server.route("POST", "/v1beta/models/m:streamGenerateContent",
               Reply::event_stream({Piece{events[0]}, Piece{events[1], {}, true}, Piece{events[2], {}, true}}));

  std::vector<std::string> calls;
  std::string received;
  std::size_t released = 0;
  std::string boundary = events[0];
  const auto result = client.stream(
      {.method = "POST",
       .url = server.url("/v1beta/models/m:streamGenerateContent?alt=sse"),
       .body = BytesBody::json("{}")},
      [&](const ResponseHead& head) {
        calls.push_back("head " + std::to_string(head.status) + " " +
                        std::string(head.header("content-type").value_or("")));
        return Flow::Continue;
      },
      [&](std::string_view piece) {
        calls.push_back("piece");
        received.append(piece);
        if (received == boundary && released < 2) {
          ++released;
          boundary += events[released];
          server.release();
        }
        return Flow::Continue;
      });
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_FALSE(result->stopped);
  EXPECT_EQ(result->head.status, 200);
  EXPECT_EQ(received, events[0] + events[1] + events[2]);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "head 200 text/event-stream");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "piece"), static_cast<long>(calls.size() - 1));
  EXPECT_EQ(server.requests().at(0).query, "alt=sse");
}

TEST_F(ClientStreamTest, HandlersCanStopTheTransfer) {
  Reply endless = Reply::event_stream({Piece{"data: first\n\n"}});
  endless.ending = Ending::Stall;  // the server would never finish on its own
  server.route("GET", "/endless", endless);
  server.route("GET", "/refused", Reply::json(403, R"({"error":{"status":"PERMISSION_DENIED"}})"));

  std::string received;
  const auto by_piece = client.stream(get("/endless"), {}, [&](std::string_view piece) {
    received.append(piece);
    return Flow::Stop;
  });
  ASSERT_TRUE(by_piece.has_value()) << by_piece.error().text;
  EXPECT_TRUE(by_piece->stopped);
  EXPECT_EQ(received, "data: first\n\n");

  bool piece_seen = false;
  const auto by_head = client.stream(
      get("/refused"), [](const ResponseHead& head) { return head.success() ? Flow::Continue : Flow::Stop; },
      [&](std::string_view) {
        piece_seen = true;
        return Flow::Continue;
      });
  ASSERT_TRUE(by_head.has_value()) << by_head.error().text;
  EXPECT_TRUE(by_head->stopped);
  EXPECT_EQ(by_head->head.status, 403);
  EXPECT_FALSE(piece_seen);
}

TEST_F(ClientStreamTest, HeadOfABodylessResponseStillReachesTheHandler) {
  server.route("GET", "/empty", Reply::text(204, ""));
  int heads = 0;
  const auto result = client.stream(get("/empty"),
                                    [&](const ResponseHead& head) {
                                      ++heads;
                                      EXPECT_EQ(head.status, 204);
                                      return Flow::Continue;
                                    },
                                    {});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(heads, 1);
}

TEST_F(ClientStreamTest, CutMidStreamIsAnErrorAfterThePiecesBeforeIt) {
  Reply chunked = Reply::event_stream({Piece{"data: 1\n\n"}, Piece{"data: 2\n\n", 20ms}});
  chunked.ending = Ending::Cut;
  server.route("GET", "/chunked-cut", chunked);
  Reply sized = Reply::text(200, "partial body");
  sized.ending = Ending::Cut;
  server.route("GET", "/sized-cut", sized);

  std::string received;
  const auto streamed = client.stream(get("/chunked-cut"), {}, [&](std::string_view piece) {
    received.append(piece);
    return Flow::Continue;
  });
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(received, "data: 1\n\ndata: 2\n\n");
  EXPECT_EQ(streamed.error().kind, ErrorKind::ConnectionClosed);
  EXPECT_EQ(streamed.error().text, "error sending request for url (" + server.url("/chunked-cut") +
                                       "): connection closed before message completed");

  const auto whole = client.send(get("/sized-cut"));
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, ErrorKind::ConnectionClosed) << whole.error().text;
}

TEST_F(ClientStreamTest, StopTokenEndsAStalledTransfer) {
  Reply mid_body = Reply::event_stream({Piece{"data: 1\n\n"}});
  mid_body.ending = Ending::Stall;
  server.route("GET", "/silent", Reply::silence());
  server.route("GET", "/mid-body", mid_body);
  // A transfer deaf to the stop would end only at this idle limit, past the ceiling, and
  // as a time-out rather than a cancellation.
  const Client limited = *Client::create({.idle_timeout = test_support::kLoadedCeiling + 30s});

  struct Case {
    std::string_view path;
    std::size_t requests_before_stop;
  };
  for (const Case c : {Case{"/silent", 1}, Case{"/mid-body", 2}}) {
    std::stop_source source;
    std::promise<void> first_piece;
    std::expected<StreamResult, Error> result;
    std::thread caller([&] {
      bool told = false;
      result = limited.stream(
          get(c.path), {},
          [&](std::string_view) {
            if (!std::exchange(told, true)) first_piece.set_value();
            return Flow::Continue;
          },
          source.get_token());
    });
    // The transfer must be under way (and, mid-body, past its first piece) before the stop.
    bool under_way = server.wait_for_requests(c.requests_before_stop, test_support::kLoadedCeiling);
    if (under_way && c.path == "/mid-body") {
      under_way = first_piece.get_future().wait_for(test_support::kLoadedCeiling) == std::future_status::ready;
    }

    const auto stop_at = std::chrono::steady_clock::now();
    source.request_stop();
    caller.join();
    const auto took = std::chrono::steady_clock::now() - stop_at;

    ASSERT_TRUE(under_way) << c.path;
    EXPECT_LT(took, test_support::kLoadedCeiling) << c.path;
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().kind, ErrorKind::Cancelled) << c.path;
    EXPECT_EQ(result.error().text, "Cancelled") << c.path;
  }
}

TEST_F(ClientStreamTest, AlreadyStoppedTokenSendsNothing) {
  server.route("GET", "/x", Reply::text(200, "x"));
  std::stop_source source;
  source.request_stop();
  const auto result = client.send(get("/x"), source.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClientStreamTest, HandlerExceptionReachesTheCaller) {
  server.route("GET", "/x", Reply::text(200, "x"));
  EXPECT_THROW(
      (void)client.stream(get("/x"), {}, [](std::string_view) -> Flow { throw std::runtime_error("consumer failed"); }),
      std::runtime_error);
}

}  // namespace
}  // namespace vexorant::http
