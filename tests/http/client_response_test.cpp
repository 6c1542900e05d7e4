// Whole responses: status with the standard phrase, headers in received order, body bytes
// and body text by charset.
#include <gtest/gtest.h>

#include "fakes/loopback_server.hpp"
#include "http/client.hpp"

namespace vexorant::http {
namespace {

using fakes::Reply;

class ClientResponseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()) << server.start_error(); }

  std::expected<Response, Error> get(std::string_view path, std::string method = "GET") {
    return client.send({.method = std::move(method), .url = server.url(path)});
  }

  fakes::LoopbackServer server;
  // No answer here keeps quiet on purpose: a transfer left open by a fault ends in seconds
  // with a time-out, and its test fails there instead of waiting on the server.
  Client client = *Client::create({.idle_timeout = std::chrono::seconds(5)});
};

TEST_F(ClientResponseTest, StatusHeadersAndBody) {
  Reply reply = Reply::text(429, std::string("slow \0down", 10), "application/json");
  reply.reason = "Whatever The Server Says";
  reply.header("X-B", "1").header("x-a", "two words ").header("X-B", "3").header("Retry-After", "7");
  server.route("GET", "/limited", reply);

  const auto response = get("/limited");
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->head.status, 429);
  EXPECT_EQ(response->head.reason(), "Too Many Requests");
  EXPECT_FALSE(response->head.success());
  EXPECT_EQ(response->body, std::string("slow \0down", 10));

  const std::vector<std::string> names_in_order = {"Content-Type", "X-B",         "x-a",
                                                   "X-B",          "Retry-After", "Content-Length"};
  std::vector<std::string> names;
  for (const Header& h : response->head.headers) names.push_back(h.name);
  EXPECT_EQ(names, names_in_order);
  EXPECT_EQ(response->head.header("x-b"), "1");
  EXPECT_EQ(response->head.header("X-A"), "two words");
  EXPECT_EQ(response->head.header("retry-after"), "7");
  EXPECT_EQ(response->head.header("missing"), std::nullopt);
}

TEST_F(ClientResponseTest, BodylessAnswers) {
  server.route("GET", "/none", Reply::text(204, ""));
  server.route("HEAD", "/release/latest.json", Reply::json(200, R"({"version":"9.9.9"})"));

  const auto no_content = get("/none");
  ASSERT_TRUE(no_content.has_value()) << no_content.error().text;
  EXPECT_EQ(no_content->head.status, 204);
  EXPECT_TRUE(no_content->head.success());
  EXPECT_EQ(no_content->body, "");

  const auto head = get("/release/latest.json", "HEAD");
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(head->head.status, 200);
  EXPECT_EQ(head->head.header("Content-Length"), "19");
  EXPECT_EQ(head->body, "");
}

TEST_F(ClientResponseTest, TextFollowsTheDeclaredCharset) {
  server.route("GET", "/utf8", Reply::text(500, "bad \xFF byte", "application/json"));
  server.route("GET", "/latin1", Reply::text(400, "d\xE9j\xE0 vu", "text/plain; charset=ISO-8859-1"));

  const auto utf8 = get("/utf8");
  ASSERT_TRUE(utf8.has_value()) << utf8.error().text;
  EXPECT_EQ(utf8->text(), "bad \xEF\xBF\xBD byte");
  const auto latin1 = get("/latin1");
  ASSERT_TRUE(latin1.has_value()) << latin1.error().text;
  EXPECT_EQ(latin1->body, "d\xE9j\xE0 vu");
  EXPECT_EQ(latin1->text(), "d\xC3\xA9j\xC3\xA0 vu");
}

// A body bound holds whether the length is announced or not, and whatever the server
// sends after it: the transfer ends as the bound is passed, not when the body ends.
TEST_F(ClientResponseTest, BodyBoundRefusesLongerBodiesAnnouncedOrNot) {
  const std::string exact(1000, 'x');
  // Sent chunked after the bound and then stalled: only the bound ends it.
  Reply endless = Reply::chunks(200, {{std::string(600, 'a')}, {std::string(600, 'b')}}, "application/json");
  endless.ending = fakes::Ending::Stall;
  server.route("GET", "/exact", Reply::text(200, exact));
  server.route("GET", "/announced", Reply::text(200, exact + "!"));
  server.route("GET", "/endless", endless);

  struct Case {
    const char* path;
    bool fits;
  };
  for (const Case& c : {Case{"/exact", true}, Case{"/announced", false}, Case{"/endless", false}}) {
    std::size_t delivered = 0;
    const auto result = client.stream(
        {.url = server.url(c.path), .max_body_bytes = 1000}, {},
        [&](std::string_view piece) {
          delivered += piece.size();
          return Flow::Continue;
        });
    EXPECT_LE(delivered, 1000u) << c.path;
    if (c.fits) {
      ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error().text;
      EXPECT_EQ(delivered, 1000u);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().kind, ErrorKind::BodyTooLarge) << c.path << ": " << result.error().text;
    EXPECT_EQ(result.error().text,
              "error decoding response body: the body is larger than 1000 bytes");
  }
  // The announced length is refused before any of its body is handed out.
  const auto whole = client.send({.url = server.url("/announced"), .max_body_bytes = 1000});
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, ErrorKind::BodyTooLarge);
}

}  // namespace
}  // namespace vexorant::http
