// What the client puts on the wire: header order, bodies, multipart forms, and the checks
// that stop a bad request before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes/loopback_server.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/tls_front.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::http {
namespace {

using fakes::RecordedPart;
using fakes::Reply;

class ClientRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started()) << server.start_error();
    auto created = Client::create({.user_agent = "Mozilla/5.0 Vexorant/1.0"});
    ASSERT_TRUE(created.has_value()) << created.error().text;
    client.emplace(*std::move(created));
  }

  // The one request the server saw.
  fakes::RecordedRequest only_request() {
    const auto seen = server.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? fakes::RecordedRequest{} : seen.front();
  }

  fakes::LoopbackServer server;
  std::optional<Client> client;
};

TEST_F(ClientRequestTest, CallerHeadersGoOutInTheGivenOrder) {
  server.route("GET", "/v1/models", Reply::json(200, "{}"));
  const Headers given = {{"X-Zeta", "1"},
                         {"Authorization", "Bearer gsk_test"},
                         {"accept", "application/json"},
                         {"X-Alpha", "2"},
                         {"X-Zeta", "3"},
                         {"X-Empty", ""}};
  const auto response = client->send({.method = "GET", .url = server.url("/v1/models?page=2"), .headers = given});
  ASSERT_TRUE(response.has_value()) << response.error().text;

  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/models");
  EXPECT_EQ(request.query, "page=2");
  std::vector<fakes::HeaderField> caller_headers;
  for (const auto& field : request.headers) {
    const bool given_name = std::ranges::any_of(given, [&](const Header& h) { return h.name == field.name; });
    if (given_name) caller_headers.push_back(field);
  }
  const std::vector<fakes::HeaderField> expected = {{"X-Zeta", "1"},
                                                    {"Authorization", "Bearer gsk_test"},
                                                    {"accept", "application/json"},
                                                    {"X-Alpha", "2"},
                                                    {"X-Zeta", "3"},
                                                    {"X-Empty", ""}};
  EXPECT_EQ(caller_headers, expected);
  // A given Accept replaces libcurl's own; the user agent comes from the client.
  EXPECT_EQ(
      std::ranges::count_if(request.headers, [](const auto& f) { return f.name == "Accept" || f.name == "accept"; }),
      1);
  EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0 Vexorant/1.0");
  EXPECT_EQ(request.header("Expect"), std::nullopt);
}

TEST_F(ClientRequestTest, JsonAndEmptyBodies) {
  server.route("POST", "/v1beta/models/m:generateContent", Reply::json(200, "{}"));
  server.route("POST", "/empty", Reply::json(200, "{}"));
  server.route("DELETE", "/v1beta/cachedContents/c1", Reply::json(200, "{}"));
  const std::string json = R"({"contents":[{"parts":[{"text":"h\u00e9"}]}]})";

  ASSERT_TRUE(client->send({.method = "POST",
                            .url = server.url("/v1beta/models/m:generateContent"),
                            .headers = {{"x-goog-api-key", "k"}},
                            .body = BytesBody::json(json)}));
  ASSERT_TRUE(client->send({.method = "POST", .url = server.url("/empty")}));
  ASSERT_TRUE(client->send({.method = "DELETE", .url = server.url("/v1beta/cachedContents/c1")}));
  // A body without a type goes without one (libcurl would otherwise claim a form).
  ASSERT_TRUE(client->send({.method = "POST", .url = server.url("/empty"), .body = BytesBody{"raw", ""}}));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body, json);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(json.size()));
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Content-Length"), "0");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].header("Content-Length"), std::nullopt);
  EXPECT_EQ(seen[3].body, "raw");
  EXPECT_EQ(seen[3].header("Content-Type"), std::nullopt);
}

TEST_F(ClientRequestTest, MultipartFormCarriesNamesFileNamesTypesAndBytes) {
  server.route("POST", "/openai/v1/audio/transcriptions", Reply::json(200, "{}"));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vexorant_http_form_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path chunk = dir / "chunk_0007.m4a";
  std::string audio;
  for (int i = 0; i < 70000; ++i) audio += static_cast<char>(i * 7 % 256);  // every byte value, CR LF included
  std::ofstream(chunk, std::ios::binary) << audio;

  const FormBody form{{
      FormPart::file("file", chunk, "chunk_0007.m4a", "audio/m4a"),
      FormPart::text("model", "whisper-large-v3"),
      FormPart::text("response_format", "verbose_json"),
      FormPart::text("timestamp_granularities[]", "word"),
      FormPart::text("timestamp_granularities[]", "segment"),
      FormPart::bytes("file", std::string("RIFF\0\r\n--x", 10), "audio.wav", "audio/wav"),
      FormPart::bytes("blob", "b", "notes.txt", std::nullopt),
      FormPart::file("raw", chunk, std::nullopt, std::nullopt),
  }};
  const auto response = client->send({.method = "POST",
                                      .url = server.url("/openai/v1/audio/transcriptions"),
                                      .headers = {{"Authorization", "Bearer gsk_test"}},
                                      .body = form});
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(response.has_value()) << response.error().text;

  const auto request = only_request();
  EXPECT_TRUE(request.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  const std::vector<RecordedPart> expected = {
      {"file", "chunk_0007.m4a", "audio/m4a", audio},
      {"model", std::nullopt, std::nullopt, "whisper-large-v3"},
      {"response_format", std::nullopt, std::nullopt, "verbose_json"},
      {"timestamp_granularities[]", std::nullopt, std::nullopt, "word"},
      {"timestamp_granularities[]", std::nullopt, std::nullopt, "segment"},
      {"file", "audio.wav", "audio/wav", std::string("RIFF\0\r\n--x", 10)},
      {"blob", "notes.txt", "application/octet-stream", "b"},
      {"raw", std::nullopt, std::nullopt, audio},
  };
  EXPECT_EQ(request.parts(), expected);
}

TEST_F(ClientRequestTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string_view name;
    Request request;
    ErrorKind kind;
  };
  const std::string url = server.url("/x");
  const Case cases[] = {
      {"line break in a header value (a pasted key)",
       {.url = url, .headers = {{"Authorization", "Bearer sk-abc\nX-Injected: 1"}}},
       ErrorKind::InvalidRequest},
      {"carriage return in a header value",
       {.url = url, .headers = {{"x-goog-api-key", "k\r"}}},
       ErrorKind::InvalidRequest},
      {"space in a header name", {.url = url, .headers = {{"Bad Name", "v"}}}, ErrorKind::InvalidRequest},
      {"empty header name", {.url = url, .headers = {{"", "v"}}}, ErrorKind::InvalidRequest},
      {"method with a space", {.method = "GE T", .url = url}, ErrorKind::InvalidRequest},
      {"part content type that does not parse",
       {.method = "POST", .url = url, .body = FormBody{{FormPart::bytes("file", "x", "a.wav", "audio wav")}}},
       ErrorKind::InvalidRequest},
      {"part file that does not exist",
       {.method = "POST",
        .url = url,
        .body = FormBody{{FormPart::file("file", "/nonexistent/vexorant/chunk.wav", "chunk.wav", "audio/wav")}}},
       ErrorKind::Body},
      {"relative URL", {.url = "/x"}, ErrorKind::InvalidUrl},
      {"scheme other than http(s)", {.url = "ftp://127.0.0.1/x"}, ErrorKind::InvalidUrl},
  };
  for (const Case& c : cases) {
    const auto response = client->send(c.request);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().kind, c.kind) << c.name << ": " << response.error().text;
    EXPECT_EQ(response.error().text.find("sk-abc"), std::string::npos) << c.name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClientRequestTest, RedirectsFollowedWithinTheLimitOrNotAtAll) {
  server.route("GET", "/old", Reply::text(302, "").header("Location", "/new"));
  server.route("GET", "/new", Reply::text(200, "moved here"));
  server.route("GET", "/loop", Reply::text(301, "").header("Location", "/loop"));

  auto following = Client::create({.follow_redirects = true});
  ASSERT_TRUE(following.has_value());
  const auto followed = following->send({.url = server.url("/old")});
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "moved here");

  // Not following is the default.
  const auto kept = client->send({.url = server.url("/old")});
  ASSERT_TRUE(kept.has_value()) << kept.error().text;
  EXPECT_EQ(kept->head.status, 302);
  EXPECT_EQ(kept->head.header("location"), "/new");

  auto limited = Client::create({.follow_redirects = true, .max_redirects = 3});
  ASSERT_TRUE(limited.has_value());
  const auto looped = limited->send({.url = server.url("/loop")});
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().kind, ErrorKind::TooManyRedirects) << looped.error().text;
  EXPECT_EQ(server.request_count(), 2u + 1u + 4u);
}

// A followed redirect may only lead where the first address would have been admitted:
// the same scheme, and plain http only to a loopback host. A refused target is never
// contacted.
TEST_F(ClientRequestTest, RedirectsLeadOnlyWhereTheFirstAddressWouldBeAdmitted) {
  fakes::LoopbackServer other;
  ASSERT_TRUE(other.started()) << other.start_error();
  other.route("GET", "/there", Reply::text(200, "other loopback"));
  const std::string other_localhost = "http://localhost:" + std::to_string(other.port()) + "/there";

  struct Case {
    std::string location;
    std::optional<std::string> refusal;  // none: followed
  };
  const std::vector<Case> cases = {
      {"/new", std::nullopt},
      {other_localhost, std::nullopt},
      {"http://192.0.2.7/package", "plain http is allowed only for loopback hosts"},
      {"http://user:pw@192.0.2.7/package?key=k", "plain http is allowed only for loopback hosts"},
      {"https://192.0.2.7/package", "it changes the scheme"},
      {"ftp://127.0.0.1/package", "it changes the scheme"},
  };
  server.route("GET", "/new", Reply::text(200, "moved here"));
  auto following = Client::create({.follow_redirects = true});
  ASSERT_TRUE(following.has_value());
  for (const Case& c : cases) {
    server.route("GET", "/old", Reply::text(302, "").header("Location", c.location));
    const auto response = following->send({.url = server.url("/old")});
    if (!c.refusal) {
      ASSERT_TRUE(response.has_value()) << c.location << ": " << response.error().text;
      EXPECT_EQ(response->head.status, 200) << c.location;
      continue;
    }
    ASSERT_FALSE(response.has_value()) << c.location;
    EXPECT_EQ(response.error().kind, ErrorKind::RedirectRefused) << response.error().text;
    EXPECT_EQ(response.error().text, "error sending request for url (" + server.url("/old") + "): redirect to (" +
                                         redact_url(c.location) + ") refused: " + *c.refusal);
    EXPECT_EQ(response.error().text.find("pw"), std::string::npos);
  }
  EXPECT_EQ(other.request_count(), 1u);
}

// From an https address the same rule: a redirect to https is followed, one to plain
// http refused even on this machine, and never contacted. The front's certificate, made
// for this test, is trusted where SSL_CERT_FILE names it, as OpenSSL's own store reads
// it, and nowhere else.
TEST_F(ClientRequestTest, RedirectsFromHttpsStayOnHttpsEvenOnThisMachine) {
  test_support::TempDir dir;
  const fakes::TlsFront front(server.port(), dir.path());
  ASSERT_TRUE(front.started()) << front.start_error();
  fakes::LoopbackServer plain;
  ASSERT_TRUE(plain.started()) << plain.start_error();
  plain.route("GET", "/there", Reply::text(200, "plain loopback"));
  server.route("GET", "/new", Reply::text(200, "moved here"));
  auto following = Client::create({.follow_redirects = true});
  ASSERT_TRUE(following.has_value());
  fakes::ScopedEnv env;

  env.unset("SSL_CERT_FILE");
  const auto untrusted = following->send({.url = front.url("/new")});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind, ErrorKind::Tls) << untrusted.error().text;

  env.set("SSL_CERT_FILE", front.certificate_file().string());
  const struct {
    std::string location;
    std::optional<std::string> refusal;  // none: followed
  } cases[] = {
      {"/new", std::nullopt},
      {front.url("/new"), std::nullopt},
      {plain.url("/there"), "it changes the scheme"},
      {"http://localhost:" + std::to_string(plain.port()) + "/there", "it changes the scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    server.route("GET", "/old", Reply::text(302, "").header("Location", c.location));
    const auto response = following->send({.url = front.url("/old")});
    if (!c.refusal) {
      ASSERT_TRUE(response.has_value()) << response.error().text;
      EXPECT_EQ(response->head.status, 200);
      EXPECT_EQ(response->body, "moved here");
      continue;
    }
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ErrorKind::RedirectRefused) << response.error().text;
    EXPECT_EQ(response.error().text, "error sending request for url (" + front.url("/old") + "): redirect to (" +
                                         c.location + ") refused: " + *c.refusal);
  }
  EXPECT_EQ(plain.request_count(), 0u);
}

}  // namespace
}  // namespace vexorant::http
