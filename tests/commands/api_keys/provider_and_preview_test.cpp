// Provider names and entry names, and the masked preview of a key counted in characters.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/api_keys/key_preview.hpp"
#include "commands/api_keys/provider.hpp"
#include "error_of.hpp"
#include "support/case_names.hpp"

namespace vexorant::commands::api_keys {
namespace {

using testing::error_of;

struct ProviderName {
  std::string name;
  std::string input;
  std::optional<std::string> id;  // none: refused
  TEST_CASE_PRINTS_NAME(ProviderName, input)
};

class ValidateProviderTest : public ::testing::TestWithParam<ProviderName> {};

// One row drives either outcome: a set id means the input is accepted and comes back as exactly
// that id, an empty one means it is refused.
TEST_P(ValidateProviderTest, LowerCasesAndAcceptsOnlyTheThreeIds) {
  const auto id = validate_provider(GetParam().input);
  if (GetParam().id) {
    // This has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(id) << GetParam().input;
    EXPECT_EQ(*id, *GetParam().id);
  } else {
    // Blank, empty and unknown names all get this one message, so the text does not tell the
    // causes apart.
    EXPECT_EQ(error_of(id), "Unsupported provider") << GetParam().input;
  }
}

// Case is folded but blanks are not trimmed: "GrOq" becomes "groq", while " groq" stays a
// different name and is refused.
INSTANTIATE_TEST_SUITE_P(Names, ValidateProviderTest,
                         ::testing::Values(ProviderName{"LowerCaseId", "groq", "groq"},
                                           ProviderName{"CapitalisedId", "Gemini", "gemini"},
                                           ProviderName{"UpperCaseId", "OPENAI", "openai"},
                                           ProviderName{"MixedCaseId", "GrOq", "groq"},
                                           ProviderName{"LeadingBlankRefused", " groq", std::nullopt},
                                           ProviderName{"TrailingBlankRefused", "groq ", std::nullopt},
                                           ProviderName{"UnknownProviderRefused", "anthropic", std::nullopt},
                                           ProviderName{"EmptyRefused", "", std::nullopt},
                                           // Full lower-casing maps U+0130 to "i" and a combining dot, which no id has.
                                           ProviderName{"DottedCapitalIRefused", "GEM\xc4\xb0NI", std::nullopt}),
                         test_support::CaseName{});

TEST(PreferenceKeyTest, JoinsProviderAndFieldWithFullStops) {
  EXPECT_EQ(preference_key("openai", "last_checked"), "api_keys.openai.last_checked");
  // The pair is ordered, the key's entry first and the check time second. Unpacking it into two
  // names of the same type would hide a swap, so both are compared.
  const auto [key_entry, last_checked_entry] = api_key_preference_keys("gemini");
  EXPECT_EQ(key_entry, "api_keys.gemini.key");
  EXPECT_EQ(last_checked_entry, "api_keys.gemini.last_checked");
}

struct PreviewCase {
  const char* name;
  std::optional<std::string> key;
  // A default-made preview, written {} in the cases, means that neither end of the key is shown.
  KeyPreview preview;
  TEST_CASE_PRINTS_NAME(PreviewCase, key)
};

class KeyPreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(KeyPreviewTest, ShowsCharactersByTheKeysLength) {
  EXPECT_EQ(api_key_preview(GetParam().key), GetParam().preview);
}

// The cases sit on both sides of each limit: up to 4 characters show nothing, 5 to 16 show the
// first 4, and 17 or more show the first 8 and last 8. At least one character therefore stays
// hidden: 17 - 16 = 1 (the underscore in the second case) and 5 - 4 = 1. Counting bytes would
// break the last rows: "ключ" is 8 bytes and would show a start, and five four-byte letters are 20
// bytes and would show both ends.
INSTANTIATE_TEST_SUITE_P(
    Lengths, KeyPreviewTest,
    ::testing::Values(PreviewCase{"TwentyCharactersShowBothEnds", "abcdefgh1234WXYZwxyz", {"abcdefgh", "WXYZwxyz"}},
                      PreviewCase{"SeventeenCharactersShowBothEnds", "abcdefgh_12345678", {"abcdefgh", "12345678"}},
                      PreviewCase{"SixteenCharactersShowOnlyTheStart", "abcdefgh12345678", {"abcd", std::nullopt}},
                      PreviewCase{"FiveCharactersShowOnlyTheStart", "abcde", {"abcd", std::nullopt}},
                      PreviewCase{"TenCharactersShowOnlyTheStart", "0123456789", {"0123", std::nullopt}},
                      PreviewCase{"FourCharactersShowNothing", "abcd", {}}, PreviewCase{"EmptyShowsNothing", "", {}},
                      PreviewCase{"NoKeyShowsNothing", std::nullopt, {}},
                      PreviewCase{"BlanksAreCharacters", "  key with blanks  ", {"  key wi", "blanks  "}},
                      // Characters, not bytes: 17 two-byte letters, and 5 four-byte ones.
                      PreviewCase{"SeventeenTwoByteLetters", "абвгдеёжзийклмноп", {"абвгдеёж", "ийклмноп"}},
                      PreviewCase{"FiveFourByteLetters", "🔑🔑🔑🔑🗝", {"🔑🔑🔑🔑", std::nullopt}},
                      PreviewCase{"FourTwoByteLettersShowNothing", "ключ", {}}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::api_keys
