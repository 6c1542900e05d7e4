// Provider names and entry names, and the masked preview of a key counted in characters.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/api_keys/key_preview.hpp"
#include "commands/api_keys/provider.hpp"
#include "error_of.hpp"

namespace vexorant::commands::api_keys {
namespace {

using testing::error_of;

struct ProviderName {
  std::string name;
  std::optional<std::string> id;  // none: refused
};

class ValidateProviderTest : public ::testing::TestWithParam<ProviderName> {};

TEST_P(ValidateProviderTest, LowerCasesAndAcceptsOnlyTheThreeIds) {
  const auto id = validate_provider(GetParam().name);
  if (GetParam().id) {
    ASSERT_TRUE(id) << GetParam().name;
    EXPECT_EQ(*id, *GetParam().id);
  } else {
    EXPECT_EQ(error_of(id), "Unsupported provider") << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ValidateProviderTest,
    ::testing::Values(ProviderName{"groq", "groq"}, ProviderName{"Gemini", "gemini"}, ProviderName{"OPENAI", "openai"},
                      ProviderName{"GrOq", "groq"}, ProviderName{" groq", std::nullopt},
                      ProviderName{"groq ", std::nullopt}, ProviderName{"anthropic", std::nullopt},
                      ProviderName{"", std::nullopt},
                      // Full lower-casing maps U+0130 to "i" and a combining dot, which no id has.
                      ProviderName{"GEM\xc4\xb0NI", std::nullopt}));

TEST(PreferenceKeyTest, JoinsProviderAndFieldWithFullStops) {
  EXPECT_EQ(preference_key("openai", "last_checked"), "api_keys.openai.last_checked");
  const auto [key_entry, last_checked_entry] = api_key_preference_keys("gemini");
  EXPECT_EQ(key_entry, "api_keys.gemini.key");
  EXPECT_EQ(last_checked_entry, "api_keys.gemini.last_checked");
}

struct PreviewCase {
  std::optional<std::string> key;
  KeyPreview preview;
};

class KeyPreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(KeyPreviewTest, ShowsCharactersByTheKeysLength) {
  EXPECT_EQ(api_key_preview(GetParam().key), GetParam().preview);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KeyPreviewTest,
    ::testing::Values(PreviewCase{"abcdefgh1234WXYZwxyz", {"abcdefgh", "WXYZwxyz"}},  // 20
                      PreviewCase{"abcdefgh_12345678", {"abcdefgh", "12345678"}},     // 17
                      PreviewCase{"abcdefgh12345678", {"abcd", std::nullopt}},        // 16
                      PreviewCase{"abcde", {"abcd", std::nullopt}},                   // 5
                      PreviewCase{"0123456789", {"0123", std::nullopt}},              // 10
                      PreviewCase{"abcd", {}}, PreviewCase{"", {}}, PreviewCase{std::nullopt, {}},
                      PreviewCase{"  key with blanks  ", {"  key wi", "blanks  "}},
                      // Characters, not bytes: 17 two-byte letters, and 5 four-byte ones.
                      PreviewCase{"абвгдеёжзийклмноп", {"абвгдеёж", "ийклмноп"}},
                      PreviewCase{"🔑🔑🔑🔑🗝", {"🔑🔑🔑🔑", std::nullopt}},
                      PreviewCase{"ключ", {}}));

}  // namespace
}  // namespace vexorant::commands::api_keys
