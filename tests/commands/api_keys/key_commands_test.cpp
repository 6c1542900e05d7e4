// Saving, deleting and reporting stored keys: what the entries hold afterwards, the
// replies and their texts, and that a failed save leaves the old entries untouched.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/api_keys/key_commands.hpp"
#include "commands/api_keys/secret_cipher.hpp"
#include "error_of.hpp"
#include "key_store_fixture.hpp"
#include "support/case_names.hpp"

namespace vexorant::commands::api_keys {
namespace {

using testing::error_of;

using testing::KeyStoreTest;

// The tests look for this text as a whole in the stored value and in the log, so it has to be
// something that would not turn up there by chance.
constexpr std::string_view kCommandsKey = "sk-proj-0123456789abcdefWXYZ";

class KeyCommandsTest : public KeyStoreTest {};

TEST_F(KeyCommandsTest, SaveStoresTheKeyEncryptedAndAnswersWithTheEmptyEnvelope) {
  // Set before the save, because the save stamps its row with the clock's time. The same number of
  // seconds is read back below as the text "1750000123".
  clock_.set_system_time(runtime::SystemTime{std::chrono::seconds{1'750'000'123}});
  // The name is given in mixed case on purpose: the entry is looked up below as
  // "api_keys.openai.key" and the log line says "openai", so the command has to lower the case
  // before it uses the name.
  const auto saved = save_api_key("OpenAI", kCommandsKey, context());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::write_api_response(*saved), R"({"success":true,"data":null,"error":null})");

  const auto value = stored("api_keys.openai.key");
  ASSERT_TRUE(value);
  EXPECT_TRUE(is_encrypted_value(*value));
  EXPECT_EQ(value->find(kCommandsKey), std::string::npos);
  EXPECT_EQ(read_api_key("openai", context()), kCommandsKey);
  // The query names no key, so it reads the key entry's time only as long as that entry is the
  // table's single row.
  EXPECT_EQ(test_support::single_text(pool(), "SELECT updated_at FROM preferences"), "1750000123");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"INFO [API:Save] Saving encrypted API key for openai"});
  EXPECT_EQ(all_logged_text().find(kCommandsKey), std::string::npos);
}

TEST_F(KeyCommandsTest, ASecondSaveReplacesTheKeyAndDropsTheLastCheckedEntry) {
  ASSERT_TRUE(save_api_key("groq", "gsk_first_key", context()));
  put("api_keys.groq.last_checked", "1700000000");
  // The entry of another provider is the control: it has to survive, which shows that the save
  // clears the last check of groq alone.
  put("api_keys.gemini.last_checked", "1700000001");
  ASSERT_TRUE(save_api_key("groq", "gsk_second_key", context()));

  EXPECT_EQ(read_api_key("groq", context()), "gsk_second_key");
  EXPECT_EQ(stored("api_keys.groq.last_checked"), std::nullopt);
  // The encrypted text is read back instead of being spelled out. If the key entry were missing,
  // this would expect "api_keys.groq.key=" with nothing behind it, and the comparison would still
  // fail. The order follows the keys, so gemini comes before groq.
  const std::vector<std::string> expected = {"api_keys.gemini.last_checked=1700000001",
                                             "api_keys.groq.key=" + stored("api_keys.groq.key").value_or("")};
  EXPECT_EQ(entries(), expected);
}

TEST_F(KeyCommandsTest, AFailedSaveLeavesTheOldKeyAndItsLastCheckedEntry) {
  ASSERT_TRUE(save_api_key("groq", "gsk_old_key", context()));
  put("api_keys.groq.last_checked", "1700000000");
  // Taken before the failing save, this holds the encrypted text as well as the last check, so the
  // later comparison also notices a key that was merely encrypted anew.
  const auto before = entries();
  // The save's second statement fails after its first one replaced the key.
  auto trigger = pool().run([](database::Connection& connection) {
    // In SQLite, ABORT undoes only the statement that failed and leaves an open transaction open.
    // The first statement's new key is therefore still pending at that point, and the old one
    // comes back only if the save rolls its transaction back.
    return connection.execute(
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON preferences "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  });
  ASSERT_TRUE(trigger) << trigger.error();
  // The first save logged the very line that is expected of the second one, so without this the
  // list below would hold it twice.
  clear_log();

  const auto saved = save_api_key("groq", "gsk_new_key", context());
  ASSERT_FALSE(saved);
  // 1811 is SQLite's extended result code for a constraint raised by a trigger, so this text shows
  // that the save failed at the intended statement and not earlier.
  EXPECT_EQ(saved.error(), "refused by test (code 1811)");
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(read_api_key("groq", context()), "gsk_old_key");
  // No checkpoint runs after the failure, and no connection keeps the write lock: the
  // next writer reaches its statement (and the trigger) instead of "database is locked".
  EXPECT_EQ(log_lines(), std::vector<std::string>{"INFO [API:Save] Saving encrypted API key for groq"});
  // The trigger fires per deleted row, so this error also needs the old groq entries to be there
  // still.
  EXPECT_EQ(error_of(delete_api_key("groq", context())), "refused by test (code 1811)");
}

TEST_F(KeyCommandsTest, DeleteRemovesBothEntriesOfThatProviderOnly) {
  ASSERT_TRUE(save_api_key("gemini", "AIzaSyKeyToDelete", context()));
  put("api_keys.gemini.last_checked", "1700000000");
  // This row belongs to a provider that is not deleted and must be the only one left.
  put("api_keys.groq.last_checked", "1700000002");
  clear_log();

  const auto deleted = delete_api_key("GEMINI", context());
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(json::write_api_response(*deleted), R"({"success":true,"data":null,"error":null})");
  EXPECT_EQ(entries(), std::vector<std::string>{"api_keys.groq.last_checked=1700000002"});
  EXPECT_EQ(log_lines(), std::vector<std::string>{"INFO [API:Delete] Deleting API key for gemini"});

  // Nothing stored is no failure.
  EXPECT_TRUE(delete_api_key("gemini", context()));
}

// One refused call: a provider name and the state of the database, with the single error text that
// save, delete and status must all give for it.
struct Rejection {
  std::string name;
  std::string provider;
  bool opened;
  std::string error;
  TEST_CASE_PRINTS_NAME(Rejection, provider)
};

class KeyCommandRejectionTest : public KeyStoreTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(KeyCommandRejectionTest, EveryCommandRejectsWithThePlainText) {
  // With `opened` false the commands get a context whose slot was never filled, while the
  // fixture's own database stays open for the checks below.
  const ApiKeyContext& where = GetParam().opened ? context() : unopened();
  EXPECT_EQ(error_of(save_api_key(GetParam().provider, "key", where)), GetParam().error);
  EXPECT_EQ(error_of(delete_api_key(GetParam().provider, where)), GetParam().error);
  EXPECT_EQ(error_of(get_api_key_status(GetParam().provider, where)), GetParam().error);
  // Reads the fixture's own database, whichever context the commands were given.
  EXPECT_TRUE(entries().empty());
  // Save and delete log a line when they start their work, so an empty log shows that the refusal
  // comes before that.
  EXPECT_TRUE(log_lines().empty());
}

// Upper case is accepted elsewhere in these tests, but " groq" is refused: the name has its case
// lowered and is not trimmed.
INSTANTIATE_TEST_SUITE_P(Causes, KeyCommandRejectionTest,
                         ::testing::Values(Rejection{"LeadingBlank", " groq", true, "Unsupported provider"},
                                           Rejection{"OtherProvider", "mistral", true, "Unsupported provider"},
                                           Rejection{"DatabaseNotOpen", "groq", false, "Database not initialized"}),
                         test_support::CaseName{});

// One state of the groq entries and the exact envelope the status command gives for it. A case
// sets at most one of `saved_key` and `stored_value`, since both end up in the same entry.
struct StatusCase {
  std::string name;
  std::optional<std::string> saved_key;     // saved through the command
  std::optional<std::string> stored_value;  // or put into the key entry as it is
  // Kept as text, so that values which are no number can be stored too.
  std::optional<std::string> last_checked;
  std::string written;  // the envelope's text
  TEST_CASE_PRINTS_NAME(StatusCase)
};

class KeyStatusTest : public KeyStoreTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(KeyStatusTest, ReportsConfiguredPreviewAndLastChecked) {
  const StatusCase& c = GetParam();
  // This asks whether a key is given, not whether it has characters: the "EmptyKey" case does save
  // an empty key, and it counts as configured.
  if (c.saved_key) {
    ASSERT_TRUE(save_api_key("groq", *c.saved_key, context()));
  }
  if (c.stored_value) put("api_keys.groq.key", *c.stored_value);
  if (c.last_checked) put("api_keys.groq.last_checked", *c.last_checked);
  const auto status = get_api_key_status("Groq", context());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(json::write_api_response(*status), c.written);
}

constexpr auto kNothing = std::nullopt;

// The preview depends on the key's length. The 24 characters of "gsk_ABCDEFGH12345678wxyz" show
// their first and last eight, the 12 of "gsk_12345678" only the first four, and "key" nothing. The
// last check is read as an optional single sign and digits: "+5" gives 5, while "17 00", "17e8",
// "+-5" and a lone "+" give null. 9223372036854775807 is the largest signed 64-bit number and
// passes; one more gives null instead of wrapping. A bad last check leaves `configured` true.
INSTANTIATE_TEST_SUITE_P(
    Entries, KeyStatusTest,
    ::testing::Values(
        StatusCase{
            "NothingStored", kNothing, kNothing, kNothing,
            R"({"success":true,"data":{"configured":false,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "LongKey", "gsk_ABCDEFGH12345678wxyz", kNothing, "1700000000",
            R"({"success":true,"data":{"configured":true,"last_checked":1700000000,"key_prefix":"gsk_ABCD","key_suffix":"5678wxyz"},"error":null})"},
        StatusCase{
            "TwelveCharacters", "gsk_12345678", kNothing, kNothing,
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":"gsk_","key_suffix":null},"error":null})"},
        StatusCase{
            "EmptyKey", "", kNothing, kNothing,
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        // Put there by another program: never used, but its last check is still told.
        StatusCase{
            "PlaintextValue", kNothing, "gsk_plaintext_key_stored_in_the_clear_by_hand", "1700000000",
            R"({"success":true,"data":{"configured":false,"last_checked":1700000000,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "PlusSign", "key", kNothing, "+5",
            R"({"success":true,"data":{"configured":true,"last_checked":5,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "MinusSign", "key", kNothing, "-5",
            R"({"success":true,"data":{"configured":true,"last_checked":-5,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "BlankInside", "key", kNothing, "17 00",
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "EmptyValue", "key", kNothing, "",
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "Letters", "key", kNothing, "17e8",
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "TwoSigns", "key", kNothing, "+-5",
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "SignAlone", "key", kNothing, "+",
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "Beyond64Bits", "key", kNothing, "9223372036854775808",
            R"({"success":true,"data":{"configured":true,"last_checked":null,"key_prefix":null,"key_suffix":null},"error":null})"},
        StatusCase{
            "Largest64Bit", "key", kNothing, "9223372036854775807",
            R"({"success":true,"data":{"configured":true,"last_checked":9223372036854775807,"key_prefix":null,"key_suffix":null},"error":null})"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::api_keys
