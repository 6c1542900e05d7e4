// The key commands as the page calls them: through `vexorant --headless`, its access check
// and router, against a loopback Groq; the database, its log and the day's log file hold
// no key bytes in the clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/model_list_fake.hpp"
#include "support/file_text.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::api_keys {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeadlessKey = "gsk_headless_0123456789abcdefghijklm";

nlohmann::json ok(std::string_view value_text) { return {{"ok", true}, {"value", nlohmann::json::parse(value_text)}}; }

// The answer without its id, for comparing.
nlohmann::json answer_of(nlohmann::json line) {
  line.erase("id");
  return line;
}

TEST(KeyHeadlessTest, SaveStatusTestAndDeleteThroughTheRouter) {
  test_support::TempDir home;
  fakes::ModelListFake groq(fakes::ModelListApi::Groq, std::string(kHeadlessKey));
  ASSERT_TRUE(groq.started());
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path(), {test_support::base_url_entry(groq)});
  ASSERT_TRUE(app.started());

  EXPECT_EQ(answer_of(app.call_when_database_ready("save_api_key", {{"provider", "groq"}, {"key", kHeadlessKey}})),
            ok(R"({"success":true,"data":null,"error":null})"));
  EXPECT_EQ(
      answer_of(app.call("get_api_key_status", {{"provider", "groq"}})),
      ok(R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":"gsk_head","key_suffix":"fghijklm"},"error":null})"));

  // Testing the stored key records when it was checked.
  EXPECT_EQ(answer_of(app.call("test_groq_api_key", {{"key", nullptr}})),
            ok(R"({"success":true,"data":{"ok":true,"message":null},"error":null})"));
  const auto checked = app.call("get_api_key_status", {{"provider", "groq"}});
  ASSERT_TRUE(checked["value"]["data"]["last_checked"].is_number()) << checked.dump();
  const auto last_checked = checked["value"]["data"]["last_checked"];

  // A different typed key is tested but leaves the record alone.
  groq.accept_key("gsk_another_typed_key");
  EXPECT_EQ(answer_of(app.call("test_groq_api_key", {{"key", "gsk_another_typed_key"}})),
            ok(R"({"success":true,"data":{"ok":true,"message":null},"error":null})"));
  // The stored key is now refused by the provider, then the provider answers 599.
  EXPECT_EQ(
      answer_of(app.call("test_groq_api_key")),
      ok(R"({"success":false,"data":{"ok":false,"message":"HTTP_401"},"error":{"code":"HTTP_401","message":"HTTP 401 Unauthorized","details":null}})"));
  groq.answer_with(fakes::Reply::json(599, "{}"));
  EXPECT_EQ(
      answer_of(app.call("test_groq_api_key")),
      ok(R"({"success":false,"data":{"ok":false,"message":"HTTP_599"},"error":{"code":"HTTP_599","message":"HTTP 599 <unknown status code>","details":null}})"));
  EXPECT_EQ(app.call("get_api_key_status", {{"provider", "groq"}})["value"]["data"]["last_checked"], last_checked);

  EXPECT_EQ(answer_of(app.call("delete_api_key", {{"provider", "groq"}})),
            ok(R"({"success":true,"data":null,"error":null})"));
  EXPECT_EQ(answer_of(app.call("test_groq_api_key")),
            (nlohmann::json{{"ok", false}, {"error", "No Groq API key configured"}}));
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  const fs::path data = home.path() / "app.vexorant.desktop";
  std::string everything =
      test_support::file_text(data / "vexorant.db") + test_support::file_text(data / "vexorant.db-wal");
  for (const auto& entry : fs::directory_iterator(data / "logs")) everything += test_support::file_text(entry.path());
  for (const auto& event : app.events()) everything += event.dump();
  everything += app.stderr_text();
  EXPECT_EQ(everything.find(kHeadlessKey), std::string::npos);
  EXPECT_EQ(everything.find("gsk_another_typed_key"), std::string::npos);
}

}  // namespace
}  // namespace vexorant::commands::api_keys
