// The installation's key file: created whole with owner-only modes, read back on every
// call, white space around it ignored, and a file of any other length refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/api_keys/secret_key_file.hpp"
#include "error_of.hpp"
#include "support/case_names.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "utils/base64.hpp"

namespace vexorant::commands::api_keys {
namespace {

using testing::error_of;

namespace fs = std::filesystem;

class SecretKeyFileTest : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, neither of which exists at the start, so creating the
  // key has to make the parent as well.
  fs::path folder() const { return temp_.path() / "data" / "app.vexorant.desktop"; }
  fs::path key_file() const { return folder() / ".secrets_key"; }

  void write_key_file(const std::string& content) const {
    fs::create_directories(folder());
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before a test reads it. Binary mode keeps the line breaks as given.
    std::ofstream(key_file(), std::ios::binary) << content;
  }
  std::string read_key_file() const { return test_support::file_text(key_file()); }
  static unsigned mode_of(const fs::path& path) {
    struct stat metadata {};
    EXPECT_EQ(::stat(path.c_str(), &metadata), 0) << path;
    // The mask keeps the permission bits together with set-user-id, set-group-id and sticky, so
    // comparing with 0600 also rules those three out.
    return metadata.st_mode & 07777;
  }

  test_support::TempDir temp_;
};

TEST_F(SecretKeyFileTest, CreatesTheFolderAndAWholeOwnerOnlyKeyFileOnce) {
  const auto created = load_or_create_secret_key(folder());
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->size(), 32u);

  const std::string text = read_key_file();
  // 32 bytes make 11 started groups of 3, so 44 Base64 characters; the exact size also shows that
  // no newline is written at the end.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text, utils::encode_base64(*created));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  // Only the key file is left: the temporary name it was written under is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  // The second call finds the file and must read it. A new key here would make every text
  // encrypted under the first one unreadable.
  const auto again = load_or_create_secret_key(folder());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *created);
  EXPECT_EQ(read_key_file(), text);
}

TEST_F(SecretKeyFileTest, AnotherInstallationGetsAnotherKey) {
  const auto first = load_or_create_secret_key(folder());
  const auto second = load_or_create_secret_key(temp_.path() / "other");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST_F(SecretKeyFileTest, ALeftoverTemporaryFileDoesNotBlockCreation) {
  fs::create_directories(folder());
  // An empty file with a temporary-style name, as an interrupted creation could leave. It must
  // neither be taken for the key nor stop a new one from being made.
  std::ofstream(folder() / ".secrets_key.0011223344556677.tmp") << "";
  const auto created = load_or_create_secret_key(folder());
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(read_key_file(), utils::encode_base64(*created));
}

struct KeyFileCase {
  std::string name;
  std::string content;
  std::string expected_error;  // empty: accepted, the 32 bytes 0..31
  TEST_CASE_PRINTS_NAME(KeyFileCase)
};

// Gives the bytes 0, 1, 2 and so on, so a lost or moved byte shows up in a comparison. The first
// is a zero byte, which a C string would end at; appending one char at a time keeps it.
std::string counting_bytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Adds the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class SecretKeyFileContentTest : public SecretKeyFileTest, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(SecretKeyFileContentTest, ReadsTheStoredTextOrRefusesIt) {
  write_key_file(GetParam().content);
  const auto key = load_or_create_secret_key(folder());
  if (GetParam().expected_error.empty()) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, counting_bytes(32));
  } else {
    EXPECT_EQ(error_of(key), GetParam().expected_error);
  }
  // An existing file is never rewritten, whatever it holds.
  EXPECT_EQ(read_key_file(), GetParam().content);
}

// Encodes the same bytes that the accepted cases expect back, so the stored text and the expected
// key cannot drift apart.
const std::string kKeyText = utils::encode_base64(counting_bytes(32));

// White space is dropped at the ends only, U+2003 included; a break inside stays and makes 44 + 1
// = 45 characters, which is no Base64 length. An empty file decodes to no bytes and so fails on
// the key's length. The "\xff" row is 45 bytes long too, yet reports UTF-8, so that check comes
// before decoding.
INSTANTIATE_TEST_SUITE_P(
    Contents, SecretKeyFileContentTest,
    ::testing::Values(
        KeyFileCase{"Exact", kKeyText, ""}, KeyFileCase{"TrailingNewline", kKeyText + "\n", ""},
        KeyFileCase{"WhiteSpaceAround", " \t\r\n" + kKeyText + "\r\n \u2003", ""},
        KeyFileCase{"ThirtyOneBytes", utils::encode_base64(counting_bytes(31)), "Stored secret key has invalid length"},
        KeyFileCase{"ThirtyThreeBytes", utils::encode_base64(counting_bytes(33)),
                    "Stored secret key has invalid length"},
        KeyFileCase{"Empty", "", "Stored secret key has invalid length"},
        KeyFileCase{"BreakInside", kKeyText.substr(0, 20) + "\n" + kKeyText.substr(20), "Invalid Base64 length 45"},
        KeyFileCase{"NotUtf8", kKeyText + "\xff", "The secret key file is not valid UTF-8"}),
    test_support::CaseName{});

TEST_F(SecretKeyFileTest, AFolderThatCannotBeCreatedIsAnError) {
  fs::create_directories(folder().parent_path());
  // A plain file takes the folder's name while its parent exists, so creation fails at this last
  // step, even for a user whom permissions would not stop.
  std::ofstream(folder()) << "a file where the folder should be";
  const auto key = load_or_create_secret_key(folder());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "could not create the data folder: Not a directory");
}

}  // namespace
}  // namespace vexorant::commands::api_keys
