// Reading the update key and checking package signatures against it.
#include "commands/updater/package_signature.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/updater_settings.hpp"
#include "update_signer.hpp"
#include "utils/base64.hpp"

namespace vexorant::commands::updater {
namespace {

using testing::boxed_text;
using testing::KeyId;
using testing::UpdateSigner;

TEST(UpdateKeyTest, TheConfiguredKeyReads) {
  const auto key = parse_update_key(config::kUpdatePublicKey);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->key_id, (KeyId{0x33, 0x10, 0x6a, 0x9e, 0xca, 0xd8, 0x12, 0x41}));
  EXPECT_EQ(key->public_key.size(), 32u);
}

TEST(UpdateKeyTest, MalformedKeyTextsAreRefused) {
  const UpdateSigner signer;
  const std::string good = signer.public_key_text();
  const std::string lines = *utils::decode_base64(good);
  const std::string key_line = lines.substr(lines.find('\n') + 1);
  const std::string raw = *utils::decode_base64(key_line.substr(0, key_line.size() - 1));
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not Base64", "not base64!"},
      {"Base64 with a line break", good.substr(0, 40) + "\n" + good.substr(40)},
      {"one line", utils::encode_base64(key_line)},
      {"no final line feed", utils::encode_base64(lines.substr(0, lines.size() - 1))},
      {"three lines", utils::encode_base64("extra\n" + lines)},
      {"another algorithm", boxed_text("c", "Ex", testing::kTestKeyId, raw.substr(10))},
      {"a signature instead of a key", signer.sign("package")},
      {"a short key", boxed_text("c", "Ed", testing::kTestKeyId, raw.substr(10, 31))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_update_key(c.text).has_value()) << c.name;
  }
}

TEST(PackageSignatureTest, OnlyTheTrustedKeysSignatureOfTheSameBytesVerifies) {
  const UpdateSigner trusted;
  const UpdateSigner same_id(trusted.key_id());
  const UpdateSigner other_id(KeyId{1, 2, 3, 4, 5, 6, 7, 8});
  const auto key = parse_update_key(trusted.public_key_text());
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string package = "#!/bin/sh\nexit 0\n";

  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    bool verifies;
  };
  const Case cases[] = {
      {"trusted signature", package, trusted.sign(package), true},
      {"empty package signed", "", trusted.sign(""), true},
      {"one byte changed", "#!/bin/sh\nexit 1\n", trusted.sign(package), false},
      {"another key with the same id", package, same_id.sign(package), false},
      {"another key", package, other_id.sign(package), false},
      {"the raw signature without its text form", package, utils::encode_base64(trusted.raw_signature(package)), false},
      {"another algorithm tag", package, boxed_text("c", "ED", trusted.key_id(), trusted.raw_signature(package)),
       false},
      {"empty signature", package, "", false},
  };
  for (const auto& c : cases) {
    const auto verdict = verify_package_signature(*key, c.package, c.signature);
    EXPECT_EQ(verdict.has_value(), c.verifies) << c.name << ": " << (verdict ? "" : verdict.error());
  }
  EXPECT_EQ(verify_package_signature(*key, package, other_id.sign(package)).error(),
            "the package was signed with another key");
}

}  // namespace
}  // namespace vexorant::commands::updater
