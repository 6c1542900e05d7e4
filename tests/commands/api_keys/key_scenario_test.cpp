// One key's life, call after call as the page makes them, against a loopback Groq:
// save, status, tests with the stored and a typed key, refusals, delete; and at every
// step the database file and its write-ahead log hold no key bytes in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "commands/api_keys/key_commands.hpp"
#include "commands/api_keys/key_test_commands.hpp"
#include "fakes/model_list_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "key_store_fixture.hpp"
#include "support/file_text.hpp"

namespace vexorant::commands::api_keys {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScenarioKey = "gsk_scenario_0123456789abcdefghijklmn";

class KeyScenarioTest : public testing::KeyStoreTest {
 protected:
  // Whether the database file or its log holds `bytes` anywhere.
  bool database_files_hold(std::string_view bytes) const {
    for (const char* suffix : {"", "-wal"}) {
      const fs::path file = data_dir() / ("vexorant.db" + std::string(suffix));
      if (test_support::file_text(file).find(bytes) != std::string::npos) return true;
    }
    return false;
  }

  template <class Data>
  static std::string written(const CommandReply<Data>& reply) {
    return reply ? json::write_api_response(*reply) : "rejected: " + reply.error();
  }
};

TEST_F(KeyScenarioTest, SaveStatusTestAndDeleteOneKey) {
  fakes::ModelListFake groq(fakes::ModelListApi::Groq, std::string(kScenarioKey));
  ASSERT_TRUE(groq.started());
  fakes::ScopedEnv env;
  env.set(std::string(groq.base_url_variable()), groq.base_url());
  clock_.set_system_time(runtime::SystemTime{std::chrono::seconds{1'765'000'000}});

  EXPECT_EQ(written(save_api_key("groq", kScenarioKey, context())), R"({"success":true,"data":null,"error":null})");
  const std::string encrypted = stored("api_keys.groq.key").value_or("");
  EXPECT_FALSE(database_files_hold(kScenarioKey));
  struct stat metadata {};
  ASSERT_EQ(::stat((data_dir() / ".secrets_key").c_str(), &metadata), 0);
  EXPECT_EQ(metadata.st_mode & 0777, 0600u);

  EXPECT_EQ(
      written(get_api_key_status("groq", context())),
      R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":"gsk_scen","key_suffix":"ghijklmn"},"error":null})");

  // The page sends its masked preview to test the stored key; the success is recorded.
  EXPECT_EQ(written(test_groq_api_key(std::string("gsk_scen••••ghijklmn*"), context())),
            R"({"success":true,"data":{"ok":true,"message":null},"error":null})");
  EXPECT_EQ(
      written(get_api_key_status("groq", context())),
      R"({"success":true,"data":{"configured":true,"last_checked":1765000000,"key_prefix":"gsk_scen","key_suffix":"ghijklmn"},"error":null})");

  // Another typed key that the provider also accepts is not the stored one: no record.
  clock_.advance(std::chrono::seconds{60});
  groq.accept_key("gsk_another_key_typed_in");
  EXPECT_EQ(written(test_groq_api_key(std::string("gsk_another_key_typed_in"), context())),
            R"({"success":true,"data":{"ok":true,"message":null},"error":null})");
  EXPECT_EQ(stored("api_keys.groq.last_checked"), "1765000000");

  // Refusals: the provider's own 401, then a status without a standard phrase.
  EXPECT_EQ(
      written(test_groq_api_key(std::nullopt, context())),
      R"({"success":false,"data":{"ok":false,"message":"HTTP_401"},"error":{"code":"HTTP_401","message":"HTTP 401 Unauthorized","details":null}})");
  groq.answer_with(fakes::Reply::json(599, "{}"));
  EXPECT_EQ(
      written(test_groq_api_key(std::nullopt, context())),
      R"({"success":false,"data":{"ok":false,"message":"HTTP_599"},"error":{"code":"HTTP_599","message":"HTTP 599 <unknown status code>","details":null}})");
  EXPECT_EQ(stored("api_keys.groq.last_checked"), "1765000000");

  EXPECT_EQ(written(delete_api_key("groq", context())), R"({"success":true,"data":null,"error":null})");
  EXPECT_EQ(
      written(get_api_key_status("groq", context())),
      R"({"success":true,"data":{"configured":false,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})");
  EXPECT_EQ(written(test_groq_api_key(std::nullopt, context())), "rejected: No Groq API key configured");

  // Neither the key nor its encrypted text outlives the delete in the database's files.
  EXPECT_FALSE(database_files_hold(kScenarioKey));
  EXPECT_FALSE(database_files_hold(encrypted));
  EXPECT_EQ(fs::file_size(data_dir() / "vexorant.db-wal"), 0u);
  EXPECT_EQ(all_logged_text().find(kScenarioKey), std::string::npos);
  for (const auto& request : groq.requests()) EXPECT_EQ(request.target, "/openai/v1/models");
}

}  // namespace
}  // namespace vexorant::commands::api_keys
