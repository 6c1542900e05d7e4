// Encrypted key texts: the round trip and its length, a fresh nonce per encryption,
// every altered character refused, and the encrypted-value rule that tells stored
// encrypted texts from plaintext ones.
#include <gtest/gtest.h>

#include <string>

#include "commands/api_keys/secret_cipher.hpp"
#include "error_of.hpp"
#include "support/case_names.hpp"
#include "utils/base64.hpp"

namespace vexorant::commands::api_keys {
namespace {

using testing::error_of;

// 32 bytes is the one key length the cipher takes; 31 and 33 are refused further down.
const std::string kSecret(32, '\x5a');

struct Plaintext {
  const char* name;
  std::string text;
  TEST_CASE_PRINTS_NAME(Plaintext, text)
};

class SecretRoundTripTest : public ::testing::TestWithParam<Plaintext> {};

TEST_P(SecretRoundTripTest, DecryptsToThePlaintextFromTextOfTheStatedLength) {
  const std::string& plaintext = GetParam().text;
  const auto encrypted = encrypt_secret(plaintext, kSecret);
  ASSERT_TRUE(encrypted) << encrypted.error();
  // The payload is 28 bytes longer than the plaintext, and Base64 writes 4 characters for every
  // started group of 3 bytes; the + 2 rounds the division up. An empty plaintext gives 4 * (30 /
  // 3) = 40 characters, and 300 letters give 4 * (330 / 3) = 440.
  EXPECT_EQ(encrypted->size(), 4 * ((28 + plaintext.size() + 2) / 3));
  // The empty plaintext is the tight case: its 40 characters are the shortest Base64 length that
  // the encrypted-value rule accepts, since 36 is still plaintext.
  EXPECT_TRUE(is_encrypted_value(*encrypted));
  // Searching for an empty string succeeds at position 0, so the check would fail for the empty
  // case without this guard.
  if (!plaintext.empty()) {
    EXPECT_EQ(encrypted->find(plaintext), std::string::npos);
  }

  const auto decrypted = decrypt_secret(*encrypted, kSecret);
  ASSERT_TRUE(decrypted) << decrypted.error();
  EXPECT_EQ(*decrypted, plaintext);
}

INSTANTIATE_TEST_SUITE_P(Keys, SecretRoundTripTest,
                         ::testing::Values(Plaintext{"Empty", std::string()},
                                           Plaintext{"ProviderKey", std::string("gsk_0123456789abcdefghij")},
                                           Plaintext{"BlanksAtBothEnds", std::string("  padded key  ")},
                                           Plaintext{"MultiByteLetters", std::string("ключ-🔑-キー")},
                                           Plaintext{"ThreeHundredCharacters", std::string(300, 'k')}),
                         test_support::CaseName{});

TEST(SecretCipherTest, EachEncryptionDrawsAFreshNonce) {
  const auto first = encrypt_secret("sk-same-key", kSecret);
  const auto second = encrypt_secret("sk-same-key", kSecret);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // The nonce is the first nonce_size bytes of the decoded payload. Comparing just that part shows
  // that the nonce itself differs, and not merely something after it.
  EXPECT_NE(utils::decode_base64(*first)->substr(0, nonce_size), utils::decode_base64(*second)->substr(0, nonce_size));
  EXPECT_EQ(decrypt_secret(*first, kSecret).value_or(""), "sk-same-key");
  // Both texts open with the secret key alone, so each must carry the nonce it was made with.
  EXPECT_EQ(decrypt_secret(*second, kSecret).value_or(""), "sk-same-key");
}

TEST(SecretCipherTest, NoAlteredCharacterEverDecrypts) {
  const auto encrypted = encrypt_secret("AIzaSyExampleKey", kSecret);
  ASSERT_TRUE(encrypted);
  for (std::size_t i = 0; i < encrypted->size(); ++i) {
    // Padding is left alone. The 16-byte key gives a payload of 44 bytes, so 60 characters of
    // which the last is "=", and 59 are altered in turn.
    if ((*encrypted)[i] == '=') continue;
    std::string altered = *encrypted;
    // The replacement must differ from what was there, so an "A" becomes "B" and everything else
    // becomes "A". Both are in the Base64 alphabet, so the text does not fail merely for holding a
    // foreign character.
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    const auto decrypted = decrypt_secret(altered, kSecret);
    // Only the refusal is checked, not its message, because a change in the last character before
    // the padding may be caught as bad Base64 instead of by authentication.
    EXPECT_FALSE(decrypted) << "position " << i << " decrypted to " << decrypted.value_or("");
  }
}

TEST(SecretCipherTest, RefusesAnotherKeyACutTextAndAShortPayload) {
  const auto encrypted = encrypt_secret("sk-proj-abc", kSecret);
  ASSERT_TRUE(encrypted);
  // Differs from kSecret in just the lowest bit of each byte, and has the right length, so the
  // refusal comes from authentication and not from the length check.
  const std::string other_secret(32, '\x5b');
  const std::string authentication_failed =
      "Decryption failed: the encrypted text was altered, cut or made with another key";

  EXPECT_EQ(error_of(decrypt_secret(*encrypted, other_secret)), authentication_failed);
  const std::string payload = *utils::decode_base64(*encrypted);
  // The payload is cut as bytes and encoded again. Cutting the text itself would make invalid
  // Base64 and never reach the authentication step.
  EXPECT_EQ(error_of(decrypt_secret(utils::encode_base64(payload.substr(0, payload.size() - 1)), kSecret)),
            authentication_failed);
  // 20 bytes are fewer than the 28 that even an empty plaintext needs, yet this counts as a failed
  // authentication; the 11 bytes below get the separate too-short message.
  EXPECT_EQ(error_of(decrypt_secret(utils::encode_base64(payload.substr(0, 20)), kSecret)), authentication_failed);
  EXPECT_EQ(error_of(decrypt_secret(utils::encode_base64(std::string(11, 'n')), kSecret)), payload_too_short_error);
  // The text also holds a blank and an exclamation mark, but its length of 11, no multiple of 4,
  // is what gets reported.
  EXPECT_EQ(error_of(decrypt_secret("not base64!", kSecret)), "Invalid Base64 length 11");
}

TEST(SecretCipherTest, RefusesASecretKeyOfAnotherLength) {
  EXPECT_EQ(error_of(encrypt_secret("key", std::string(31, 's'))), "Invalid key length: expected 32 bytes, got 31");
  const auto encrypted = encrypt_secret("key", kSecret);
  ASSERT_TRUE(encrypted);
  // The text is a good one made with the right key, which leaves the key's length as the only
  // thing to refuse.
  EXPECT_EQ(error_of(decrypt_secret(*encrypted, std::string(33, 's'))),
            "Invalid key length: expected 32 bytes, got 33");
}

TEST(SecretCipherTest, RefusesAPlaintextThatIsNotUtf8) {
  // The byte 0xff occurs nowhere in valid UTF-8. Encryption takes it as it is; the text is checked
  // only once it has been decrypted.
  const auto encrypted = encrypt_secret("key\xff", kSecret);
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(error_of(decrypt_secret(*encrypted, kSecret)), "The decrypted text is not valid UTF-8");
}

struct StoredText {
  const char* name;
  std::string text;
  bool encrypted;
  TEST_CASE_PRINTS_NAME(StoredText, text)
};

class EncryptedValueRuleTest : public ::testing::TestWithParam<StoredText> {};

TEST_P(EncryptedValueRuleTest, CountsOnlyLongCanonicalBase64AsEncrypted) {
  EXPECT_EQ(is_encrypted_value(GetParam().text), GetParam().encrypted) << GetParam().text;
}

// Each refused row isolates a reason where it can. "AB==" brings the text to 40 characters of the
// right alphabet, but "B" sets a bit that two padding signs require to be zero. The hyphenated key
// has 51 characters, long enough, but hyphens are not in the standard alphabet. The newline shows
// that nothing is trimmed before the check.
INSTANTIATE_TEST_SUITE_P(StoredTexts, EncryptedValueRuleTest,
                         ::testing::Values(StoredText{"Empty", "", false},
                                           // 37 characters is plaintext whatever it holds; 36 of Base64 as well.
                                           StoredText{"ThirtySevenLetters", std::string(37, 'A'), false},
                                           StoredText{"ThirtySixLetters", std::string(36, 'A'), false},
                                           StoredText{"CanonicalBase64", std::string(40, 'A'), true},
                                           StoredText{"StrayBitsBeforePadding", std::string(36, 'A') + "AB==", false},
                                           StoredText{"CanonicalWithPadding", std::string(39, 'A') + "=", true},
                                           StoredText{"PlaintextKeyWithHyphens", "sk-proj-" + std::string(43, 'x'),
                                                      false},
                                           StoredText{"TrailingNewline", std::string(40, 'A') + "\n", false}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::api_keys
