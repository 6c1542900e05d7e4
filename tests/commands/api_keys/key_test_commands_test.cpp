// The three key tests against loopback fakes of the providers' model lists: which key is
// sent and how, the envelope for every answer, when a success is recorded, and the
// rejections. The key never shows in a URL, a log line or an error text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/api_keys/key_commands.hpp"
#include "commands/api_keys/key_test_commands.hpp"
#include "error_of.hpp"
#include "fakes/closed_port.hpp"
#include "fakes/model_list_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "key_store_fixture.hpp"
#include "support/case_names.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::api_keys {
namespace {

using fakes::ModelListApi;
using testing::error_of;
using testing::KeyStoreTest;

// Both keys begin with the same 15 characters, "key-0123456789-", so code that compared only a
// prefix would take one for the other and fail the tests below.
constexpr std::string_view kStoredKey = "key-0123456789-stored-ABCDEFGH";
constexpr std::string_view kTypedKey = "key-0123456789-typed-ZYXWVUTS";

// One provider as the tests see it: the description the code under test works from, the fake that
// plays it, and the header order expected on the wire.
struct ProviderCase {
  const char* name;
  const KeyTestProvider* provider;
  ModelListApi api;
  std::vector<std::string> header_order;  // the key's header and Accept, as sent
  TEST_CASE_PRINTS_NAME(ProviderCase)
};

class KeyTestCommandTest : public KeyStoreTest, public ::testing::WithParamInterface<ProviderCase> {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    ASSERT_TRUE(fake_.started()) << fake_.server().start_error();
    // From here on the requests of the code under test go to the fake instead of the provider's
    // own address.
    test_support::point_at(env_, fake_);
  }

  const KeyTestProvider& provider() const { return *GetParam().provider; }
  std::string id() const { return std::string(provider().id); }
  // The placeholder keeps a missing entry apart from one that holds an empty text, and makes a
  // failed comparison readable.
  std::string last_checked() const { return stored("api_keys." + id() + ".last_checked").value_or("<none>"); }
  void store(std::string_view key) const { ASSERT_TRUE(save_api_key(provider().id, key, context())); }

  // A null `where` means the opened context. It is a pointer because a default argument cannot
  // call a member function such as `context()`.
  CommandReply<model::ApiKeyTestResult> test(const std::optional<std::string>& key,
                                             const ApiKeyContext* where = nullptr) const {
    return test_api_key(provider(), key, where ? *where : context());
  }
  static std::string written(const CommandReply<model::ApiKeyTestResult>& reply) {
    return reply ? json::write_api_response(*reply) : "rejected: " + reply.error();
  }

  // Looks through the log under every target, and through the request targets. Headers are left
  // out, since the key belongs in one of them.
  void expect_no_key_anywhere() const {
    const std::string logged = all_logged_text();
    for (const std::string_view key : {kStoredKey, kTypedKey}) {
      EXPECT_EQ(logged.find(key), std::string::npos) << logged;
      for (const auto& request : fake_.requests()) {
        EXPECT_EQ(request.target.find(key), std::string::npos);
      }
    }
  }

  // The fake starts out accepting the stored key only; tests that need the typed one to succeed
  // call `accept_key` first. GoogleTest sets the parameter before it constructs the test, so
  // `GetParam()` can be used here.
  fakes::ModelListFake fake_{GetParam().api, std::string(kStoredKey)};
  fakes::ScopedEnv env_;
};

constexpr std::string_view kAccepted = R"({"success":true,"data":{"ok":true,"message":null},"error":null})";

TEST_P(KeyTestCommandTest, NoKeyEmptyOrMaskedTestsTheStoredKeyAndRecordsTheSuccess) {
  store(kStoredKey);
  // Each of these stands for "use the stored key": no value, an empty text, and two texts with
  // asterisks as a masked preview has them. Blanks are not among them; another test shows them
  // being sent as typed.
  const std::optional<std::string> choices[] = {std::nullopt, "", "key-0123****", "*"};
  std::int64_t seconds = 1'760'000'000;
  for (const auto& choice : choices) {
    // The clock moves one second per round, from 1760000001 to 1760000004, so a round that
    // recorded nothing would be caught by the previous round's number.
    clock_.set_system_time(runtime::SystemTime{std::chrono::seconds{++seconds}});
    clear_log();
    EXPECT_EQ(written(test(choice)), kAccepted);
    EXPECT_EQ(fake_.key_of(fake_.requests().back()), kStoredKey);
    EXPECT_EQ(last_checked(), std::to_string(seconds));
    const std::string name(provider().name);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"INFO [API:Test] Testing " + name + " with stored key from database",
                                        "INFO [API:Test] " + name + " test result: success (HTTP 200)"}));
  }
  // One request per choice, so no round asked the provider twice.
  EXPECT_EQ(fake_.requests().size(), std::size(choices));
  expect_no_key_anywhere();
}

TEST_P(KeyTestCommandTest, SendsOneGetWithTheKeyInItsHeaderOnly) {
  fake_.accept_key(std::string(kTypedKey));
  // A typed key needs no database to be sent, so the request goes out and succeeds. The rejection
  // comes only afterwards, when the success is to be recorded, which is why one request is
  // expected below.
  EXPECT_EQ(written(test(std::string(kTypedKey), &unopened())), "rejected: Database not initialized");

  ASSERT_EQ(fake_.requests().size(), 1u);
  const fakes::RecordedRequest request = fake_.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, fake_.path());
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(fake_.key_of(request), kTypedKey);
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), std::string(key_test_user_agent));
  std::vector<std::string> order;
  for (const std::string& name : request.header_names()) {
    // Both possible key headers are collected, whichever provider is tested, so a key sent twice
    // or under the wrong header also breaks the comparison.
    if (name == "Accept" || name == "Authorization" || name == "x-goog-api-key") order.push_back(name);
  }
  EXPECT_EQ(order, GetParam().header_order);
  expect_no_key_anywhere();
}

// The provider accepts the typed key in every round, so the envelope stays the same; only the
// record and the log depend on what is stored.
TEST_P(KeyTestCommandTest, RecordsATypedKeyOnlyWhenItIsTheStoredOne) {
  fake_.accept_key(std::string(kTypedKey));
  const std::string skipped = "INFO [API:Test] Skipping " + id() + " last_checked update because ";
  struct Case {
    std::optional<std::string_view> stored;
    std::string last_checked;
    std::string skip_line;  // empty: none
  };
  // In turn: the typed key is the stored one and is recorded, another key is stored, and no key is
  // stored.
  const Case cases[] = {
      {kTypedKey, "1760000000", ""},
      {kStoredKey, "<none>", skipped + "stored key changed"},
      {std::nullopt, "<none>", skipped + "key is no longer configured"},
  };
  clock_.set_system_time(runtime::SystemTime{std::chrono::seconds{1'760'000'000}});
  for (const Case& c : cases) {
    // Clears the key and the last check of the round before. In the first round there is nothing
    // to delete, which still counts as success.
    ASSERT_TRUE(delete_api_key(provider().id, context()));
    if (c.stored) store(*c.stored);
    clear_log();
    EXPECT_EQ(written(test(std::string(kTypedKey))), kAccepted);
    EXPECT_EQ(last_checked(), c.last_checked);
    const auto lines = log_lines();
    // The two lines are the start of the test and its result; a skipped record adds the third.
    ASSERT_EQ(lines.size(), c.skip_line.empty() ? 2u : 3u);
    EXPECT_EQ(lines[0], "INFO [API:Test] Testing " + std::string(provider().name) + " with provided key");
    if (!c.skip_line.empty()) {
      EXPECT_EQ(lines[2], c.skip_line);
    }
  }
  expect_no_key_anywhere();
}

TEST_P(KeyTestCommandTest, AStoredKeyThatCannotBeReadIsNotRecorded) {
  fake_.accept_key("sk-proj-plaintext-key-put-in-the-entry-by-hand");
  // The entry holds exactly the typed text, but not in encrypted form, so it cannot be read as a
  // key and the match does not count. The test of the key itself still succeeds.
  put("api_keys." + id() + ".key", "sk-proj-plaintext-key-put-in-the-entry-by-hand");
  EXPECT_EQ(written(test(std::string("sk-proj-plaintext-key-put-in-the-entry-by-hand"))), kAccepted);
  EXPECT_EQ(last_checked(), "<none>");
  EXPECT_EQ(log_lines().back(),
            "INFO [API:Test] Skipping " + id() + " last_checked update because stored key could not be read");
}

TEST_P(KeyTestCommandTest, AnyOtherStatusIsARefusalEnvelopeAndWritesNothing) {
  store(kStoredKey);
  struct Case {
    int status;
    std::string message;
  };
  // The list includes 300, which is no error status but no success either, and 599, which has no
  // standard phrase and gets a substitute text.
  const Case cases[] = {{401, "HTTP 401 Unauthorized"},          {403, "HTTP 403 Forbidden"},
                        {429, "HTTP 429 Too Many Requests"},     {500, "HTTP 500 Internal Server Error"},
                        {599, "HTTP 599 <unknown status code>"}, {404, "HTTP 404 Not Found"},
                        {300, "HTTP 300 Multiple Choices"}};
  for (const Case& c : cases) {
    // The scripted body has a message of its own, yet the envelope expected below is built from
    // the status alone.
    fake_.answer_with(fakes::Reply::json(c.status, R"({"error":{"message":"scripted"}})"));
    clear_log();
    const std::string code = "HTTP_" + std::to_string(c.status);
    // The code stands in two places: for 429, "HTTP_429" is both the message in `data` and the
    // code in `error`, while the error's message carries the phrase.
    EXPECT_EQ(written(test(std::nullopt)), R"({"success":false,"data":{"ok":false,"message":")" + code +
                                               R"("},"error":{"code":")" + code + R"(","message":")" + c.message +
                                               R"(","details":null}})");
    EXPECT_EQ(log_lines().back(), "INFO [API:Test] " + std::string(provider().name) + " test result: failed (HTTP " +
                                      std::to_string(c.status) + ")");
  }
  EXPECT_EQ(last_checked(), "<none>");
}

TEST_P(KeyTestCommandTest, TheProvidersOwnRefusalOfAWrongKey) {
  const auto reply = test(std::string(kTypedKey));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(reply->success);
  // The Gemini fake refuses a wrong key with 400, the other two with 401.
  const int expected_status = GetParam().api == ModelListApi::Gemini ? 400 : 401;
  EXPECT_EQ(reply->data, (model::ApiKeyTestResult{false, "HTTP_" + std::to_string(expected_status)}));
  // Blanks are a typed key like any other, sent as they are and refused by the provider.
  const auto blanks = test(std::string("   "));
  ASSERT_TRUE(blanks) << blanks.error();
  EXPECT_FALSE(blanks->success);
  EXPECT_EQ(log_lines()[2], "INFO [API:Test] Testing " + std::string(provider().name) + " with provided key");
}

TEST_P(KeyTestCommandTest, ARedirectIsJudgedAsItIsAndNeverFollowed) {
  store(kStoredKey);
  fakes::LoopbackServer elsewhere;
  // This server would answer 200, so a redirect that was followed would show up as a success as
  // well as in its request count.
  elsewhere.fallback([](const fakes::RecordedRequest&) { return fakes::Reply::json(200, "{}"); });
  fake_.answer_with(fakes::Reply::text(302, "").header("Location", elsewhere.url(fake_.path())));
  const auto reply = test(std::nullopt);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->error->code, "HTTP_302");
  EXPECT_EQ(reply->error->message, "HTTP 302 Found");
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_P(KeyTestCommandTest, WithNothingStoredNoRequestIsMade) {
  // An entry that holds only blanks counts as no key at all.
  put("api_keys." + id() + ".key", "   ");
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("***")}) {
    EXPECT_EQ(error_of(test(key)), "No " + std::string(provider().name) + " API key configured");
    // Without a typed key, a database that is not open gives the same text as a missing key, not
    // "Database not initialized" as after a typed key that succeeded.
    EXPECT_EQ(error_of(test(key, &unopened())), "No " + std::string(provider().name) + " API key configured");
  }
  EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_P(KeyTestCommandTest, AKeyThatIsNoHeaderValueIsRejectedBeforeSending) {
  // A line break would end the header, and the rest would be read as a header of its own, so the
  // key must be refused as a whole before any request is made.
  const std::string key = std::string(kTypedKey) + "\r\nX-Injected: 1";
  const auto reply = test(key);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().find(kTypedKey), std::string::npos) << reply.error();
  EXPECT_EQ(fake_.requests().size(), 0u);
  expect_no_key_anywhere();
}

TEST_P(KeyTestCommandTest, AProviderThatCannotBeReachedIsARejection) {
  fakes::ClosedPort closed;
  // Replaces the fake's address from SetUp with a port where nobody listens.
  env_.set(std::string(fake_.base_url_variable()), closed.url());
  const auto reply = test(std::string(kTypedKey));
  ASSERT_FALSE(reply);
  // Only the start is fixed here; the cause that follows the address is left open.
  EXPECT_TRUE(reply.error().starts_with("error sending request for url (" + closed.url(fake_.path()) + ")"))
      << reply.error();
  EXPECT_EQ(reply.error().find(kTypedKey), std::string::npos);

  // A base address that would send the key in the clear off this machine is refused.
  env_.set(std::string(fake_.base_url_variable()), "http://example.invalid");
  EXPECT_FALSE(test(std::string(kTypedKey)));
  expect_no_key_anywhere();
}

// The order differs by provider: `Authorization` goes out before `Accept`, but Gemini's
// `x-goog-api-key` after it.
INSTANTIATE_TEST_SUITE_P(
    Providers, KeyTestCommandTest,
    ::testing::Values(ProviderCase{"Groq", &groq_key_test, ModelListApi::Groq, {"Authorization", "Accept"}},
                      ProviderCase{"OpenAI", &openai_key_test, ModelListApi::OpenAi, {"Authorization", "Accept"}},
                      ProviderCase{"Gemini", &gemini_key_test, ModelListApi::Gemini, {"Accept", "x-goog-api-key"}}),
    test_support::CaseName{});

TEST(KeyTestCommandsTest, EachCommandTestsItsOwnProvider) {
  fakes::ScopedEnv env;
  // Each fake accepts a different key, and each command below is given one that belongs to another
  // provider. A command that asked the wrong fake could thus be accepted there and would not
  // return the expected refusal.
  fakes::ModelListFake groq(ModelListApi::Groq, "g"), openai(ModelListApi::OpenAi, "o"),
      gemini(ModelListApi::Gemini, "m");
  test_support::point_at(env, groq, openai, gemini);
  // An unopened database is enough, because a refusal is answered without recording anything.
  const database::DatabaseSlot unopened;
  const ApiKeyContext context{&unopened};
  EXPECT_EQ(test_groq_api_key(std::string("o"), context)->error->code, "HTTP_401");
  EXPECT_EQ(test_openai_api_key(std::string("m"), context)->error->code, "HTTP_401");
  EXPECT_EQ(test_gemini_api_key(std::string("g"), context)->error->code, "HTTP_400");
  // Three requests in total, with one each for Groq and Gemini, leave exactly one for OpenAI.
  EXPECT_EQ(groq.requests().size() + openai.requests().size() + gemini.requests().size(), 3u);
  EXPECT_EQ(groq.requests().size(), 1u);
  EXPECT_EQ(gemini.requests().size(), 1u);
}

}  // namespace
}  // namespace vexorant::commands::api_keys
