// The read path of provider calls: what is stored in a key entry, and which of those
// values give a key, which give none, and which log why.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/api_keys/secret_cipher.hpp"
#include "commands/api_keys/secret_key_file.hpp"
#include "key_store_fixture.hpp"
#include "support/case_names.hpp"
#include "utils/base64.hpp"

namespace vexorant::commands::api_keys {
namespace {

using testing::KeyStoreTest;

constexpr std::string_view kReadKey = "gsk_live_0123456789abcdefghijklmnop";

// Adds to the key store fixture a way to produce values that the read path can really decrypt.
class ReadApiKeyTest : public KeyStoreTest {
 protected:
  // Encrypts under the key file in data_dir(), creating that file if there is none, so a later
  // read from the same directory finds the matching key. Checks use EXPECT because ASSERT cannot
  // return from a function with a result; after a failure the empty fallback lets the test run on.
  std::string encrypted(std::string_view key) const {
    auto secret = load_or_create_secret_key(data_dir());
    EXPECT_TRUE(secret) << secret.error();
    auto text = encrypt_secret(key, secret.value_or(""));
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }
};

// The entry is stored under the lower-case name, and "GROQ" must reach the same one. A provider
// without an entry gives none and logs nothing.
TEST_F(ReadApiKeyTest, GivesTheDecryptedKeyForAnyCaseOfTheProviderName) {
  put("api_keys.groq.key", encrypted(kReadKey));
  EXPECT_EQ(read_api_key("groq", context()), kReadKey);
  EXPECT_EQ(read_api_key("GROQ", context()), kReadKey);
  EXPECT_EQ(read_api_key("openai", context()), std::nullopt);
  EXPECT_TRUE(log_lines().empty());
}

// One stored value and the complete log expected from reading it; an empty list means the read
// must stay silent.
struct StoredValue {
  std::string name;
  std::optional<std::string> value;  // none: no entry at all
  std::vector<std::string> lines;
  TEST_CASE_PRINTS_NAME(StoredValue, value)
};

class ReadApiKeyNoneTest : public ReadApiKeyTest, public ::testing::WithParamInterface<StoredValue> {};

TEST_P(ReadApiKeyNoneTest, GivesNoneAndSaysWhyOnlyForAValueThatCannotBeUsed) {
  // With no value nothing is written, which keeps a missing entry apart from one that holds an
  // empty string.
  if (GetParam().value) put("api_keys.openai.key", *GetParam().value);
  EXPECT_EQ(read_api_key("openai", context()), std::nullopt);
  EXPECT_EQ(log_lines(), GetParam().lines);
  // A value that is refused is left as it is.
  EXPECT_EQ(stored("api_keys.openai.key"), GetParam().value);
}

// Missing, empty and blank values are silent, since there is no key to complain about. The
// alphabet alone does not make a value count as encrypted: 36 Base64 characters are refused as
// plaintext, while the 48 of the last case get as far as decryption and fail there.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadApiKeyNoneTest,
    ::testing::Values(
        StoredValue{"NoEntry", std::nullopt, {}}, StoredValue{"Empty", "", {}}, StoredValue{"Blank", " \t\n", {}},
        StoredValue{"Plaintext",
                    "sk-proj-" + std::string(43, 'x'),
                    {"WARN [API:Get] Refusing to use plaintext API key for openai"}},
        StoredValue{
            "ShortBase64", std::string(36, 'A'), {"WARN [API:Get] Refusing to use plaintext API key for openai"}},
        // Looks encrypted, but was never encrypted under this installation's key.
        StoredValue{"Base64Plaintext",
                    "c2stcHJvai1hYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx",
                    {"WARN [API:Get] Failed to decrypt API key for openai: Decryption failed: the encrypted text "
                     "was altered, cut or made with another key"}}),
    test_support::CaseName{});

TEST_F(ReadApiKeyTest, AKeyFileOfTheWrongLengthIsLoggedAndGivesNone) {
  // The value must be encrypted before the key file is overwritten, because encrypted() loads that
  // same file and would fail on the bad one.
  const std::string value = encrypted(kReadKey);
  // The file holds valid Base64, but of 33 bytes, so it is the length check that rejects it. The
  // temporary stream closes at the end of the statement, so the text is on disk before the read.
  std::ofstream(data_dir() / ".secrets_key", std::ios::trunc) << utils::encode_base64(std::string(33, 'k')) << "\n";
  put("api_keys.gemini.key", value);
  EXPECT_EQ(read_api_key("gemini", context()), std::nullopt);
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{
                "WARN [API:Get] Failed to decrypt API key for gemini: Stored secret key has invalid length"});
}

TEST_F(ReadApiKeyTest, ADeletedKeyFileMakesStoredKeysUnreadable) {
  put("api_keys.gemini.key", encrypted(kReadKey));
  // encrypted() has just created this file, so removing it leaves a stored value whose key is
  // gone.
  std::filesystem::remove(data_dir() / ".secrets_key");
  EXPECT_EQ(read_api_key("gemini", context()), std::nullopt);
  // The read made a new installation key, under which the old text does not decrypt.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / ".secrets_key"));
  // Asserted rather than expected, because the next line indexes the first entry.
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(log_lines()[0].starts_with("WARN [API:Get] Failed to decrypt API key for gemini: Decryption failed"));
}

TEST_F(ReadApiKeyTest, AnUnknownProviderOrAClosedDatabaseGivesNoneSilently) {
  put("api_keys.groq.key", encrypted(kReadKey));
  // The name is not trimmed: with a leading space it no longer matches the provider whose key is
  // stored.
  EXPECT_EQ(read_api_key(" groq", context()), std::nullopt);
  EXPECT_EQ(read_api_key("mistral", context()), std::nullopt);
  EXPECT_EQ(read_api_key("groq", unopened()), std::nullopt);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ReadApiKeyTest, DecryptingWithoutADatabaseSaysSo) {
  // Here the caller already holds an encrypted text, so a database that is not open is logged as
  // the reason, whereas read_api_key passes over the same state in silence.
  EXPECT_EQ(decrypt_api_key("groq", encrypted(kReadKey), unopened()), std::nullopt);
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"WARN [API:Get] Failed to decrypt API key for groq: Database not initialized"});
}

}  // namespace
}  // namespace vexorant::commands::api_keys
