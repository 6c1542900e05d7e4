// Finding, verifying and reading the signed checksum manifest.
#include "security/checksum_manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "manifest_signer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/base64.hpp"

namespace vexorant::security {
namespace {

namespace fs = std::filesystem;
using testing::ManifestSigner;

// Each test gets its own folder and its own key pair, so a signature made in one test does not
// verify in another.
class ChecksumManifestTest : public ::testing::Test {
 protected:
  // Only names the two folders. They come into being when a signer writes into them, so a place
  // that a test leaves alone holds no manifest.
  ManifestSources sources() const {
    return {.executable_folder = dir.path() / "app",
            .working_folder = dir.path() / "work",
            .public_key_hex = signer.public_key_hex()};
  }
  fs::path app() const { return dir.path() / "app"; }
  // Turns success into "loaded" and a failure into its message, so that tables can hold both
  // outcomes as text.
  std::string load_error(const ManifestSources& from) const {
    auto loaded = load_checksum_manifest(from);
    return loaded ? std::string("loaded") : loaded.error();
  }
  // Replaces the signature alone and leaves the manifest as it is. The app folder must exist
  // already, because opening a stream creates no folders.
  void write_signature(std::string_view text) const {
    std::ofstream(app() / "checksums.sig", std::ios::binary) << text;
  }

  test_support::TempDir dir;
  ManifestSigner signer;
};

TEST_F(ChecksumManifestTest, ASignedManifestIsReadInItsOrder) {
  // The keys are out of alphabetical order on purpose: a sorted container would put "a.dll" first.
  // The digests keep their letter case as well, "AB12" beside "cd34".
  signer.write(app(), R"({"ffprobe-x": "AB12", "ffmpeg-x": "cd34", "a.dll": "ef"})");
  test_support::LogCapture::instance().clear();
  auto manifest = load_checksum_manifest(sources());
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->entries, (std::vector<std::pair<std::string, std::string>>{
                                   {"ffprobe-x", "AB12"}, {"ffmpeg-x", "cd34"}, {"a.dll", "ef"}}));
  // The path itself stays out of the log.
  EXPECT_EQ(test_support::LogCapture::instance().lines("vexorant_lib::security"),
            std::vector<std::string>{"INFO [System:Binary] Loading checksum manifest source=[PATH]"});
}

TEST_F(ChecksumManifestTest, PlacesAreTriedInOrder) {
  // A second key pair, so that the manifest in the working folder verifies under a different key
  // from the one in resources.
  ManifestSigner other;
  other.write(dir.path() / "work", "{\"from\": \"work\"}");
  signer.write(app() / "resources", "{\"from\": \"resources\"}");
  // Nothing lies directly in the app folder, so the search moves on to resources and stops there,
  // before the working folder.
  EXPECT_EQ(load_checksum_manifest(sources())->entries.front().second, "resources");
  // The first present manifest decides, even when another place would verify.
  ManifestSources work_key = sources();
  // This key fits the working folder's manifest only, yet the one in resources is found first, so
  // loading fails instead of trying the next place.
  work_key.public_key_hex = other.public_key_hex();
  EXPECT_EQ(load_error(work_key).substr(0, 48), "Checksum manifest signature verification failed:");
  // Without an executable folder both of its places drop out, and the working folder's manifest is
  // the first one present.
  work_key.executable_folder.reset();
  EXPECT_EQ(load_checksum_manifest(work_key)->entries.front().second, "work");
  // The candidates are listed whether or not they exist; neither the first nor the last was
  // written here.
  EXPECT_EQ(manifest_candidates(sources()),
            (std::vector<fs::path>{app() / "checksums.json", app() / "resources" / "checksums.json",
                                   dir.path() / "work" / "checksums.json",
                                   dir.path() / "work" / "src-shell" / "checksums.json"}));
  EXPECT_EQ(load_error({.executable_folder = std::nullopt,
                        .working_folder = std::nullopt,
                        .public_key_hex = signer.public_key_hex()}),
            "checksums.json not found");
}

TEST_F(ChecksumManifestTest, EveryLoadFailureHasItsText) {
  const std::string manifest = "{\"ffmpeg-x\": \"00\"}";
  signer.write(app(), manifest);
  const std::string sig_path = "\"" + (app() / "checksums.sig").string() + "\"";

  // Bytes changed after signing (other line endings).
  std::ofstream(app() / "checksums.json", std::ios::binary) << "{\"ffmpeg-x\": \"00\"}\r\n";
  // The signature covers the exact bytes. The added line break leaves the JSON's meaning unchanged
  // and still breaks verification.
  EXPECT_EQ(load_error(sources()).substr(0, 49), "Checksum manifest signature verification failed: ");
  // Puts the signed bytes back, so that in the cases below the signature file alone decides the
  // outcome.
  std::ofstream(app() / "checksums.json", std::ios::binary) << manifest;

  struct Case {
    std::string signature;
    std::string error;
  };
  // Each row gets one step further or less far than its neighbour. 64 bytes make 88 Base64
  // characters ending in "==", so cutting at 86 removes the padding and decoding fails. 63 bytes
  // decode well but have the wrong length, 64 arbitrary bytes fail only at verification, and bytes
  // that are not UTF-8 already fail while the file is read.
  const Case cases[] = {
      {"  " + utils::encode_base64(signer.sign(manifest)) + "\r\n", "loaded"},  // white space around is fine
      {utils::encode_base64(signer.sign(manifest)).substr(0, 86), "Failed to decode checksum signature: "},
      {utils::encode_base64(std::string(63, 'x')), "Invalid checksum signature format: expected 64 bytes, got 63"},
      {utils::encode_base64(std::string(64, 'x')), "Checksum manifest signature verification failed: "},
      {"\xFF\xFE", "Failed to read checksum signature " + sig_path + ": "},
  };
  for (const Case& c : cases) {
    write_signature(c.signature);
    const std::string error = load_error(sources());
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.signature;
  }

  // The manifest is still there, so the error names the signature file rather than reporting that
  // no manifest was found.
  fs::remove(app() / "checksums.sig");
  EXPECT_EQ(load_error(sources()), "Failed to read checksum signature " + sig_path + ": No such file or directory");
}

TEST_F(ChecksumManifestTest, ThePublicKeyIsCheckedBeforeTheSignature) {
  signer.write(app(), "{}");
  struct Case {
    std::string key;
    std::string error;
  };
  // The valid key has 64 digits. Dropping one leaves 63, an odd number; "zz" keeps the length but
  // is not hexadecimal; dropping two leaves 62 good digits, which are 31 bytes and one too few.
  const Case cases[] = {
      {"  " + signer.public_key_hex() + "\n", "loaded"},
      {signer.public_key_hex().substr(1), "Invalid checksum public key: Odd number of digits"},
      {"zz" + signer.public_key_hex().substr(2), "Invalid checksum public key: Invalid character 'z' at position 0"},
      {signer.public_key_hex().substr(2), "Invalid checksum public key length"},
  };
  for (const Case& c : cases) {
    ManifestSources from = sources();
    from.public_key_hex = c.key;
    EXPECT_EQ(load_error(from), c.error) << c.key;
  }
}

TEST_F(ChecksumManifestTest, JsonIsReadOnlyAfterTheSignatureAndStrictly) {
  const std::string manifest_path = "\"" + (app() / "checksums.json").string() + "\"";
  struct Case {
    std::string manifest;
    std::string error;
  };
  // In the duplicate row, column 12 is the opening quote of the second "a", counted from 1. White
  // space after the object is accepted, any other text there is not.
  const Case cases[] = {
      {"{}", "loaded"},
      {"{\"a\": \"1\"}\n  ", "loaded"},
      {"{\"a\": \"1\", \"a\": \"2\"}", "duplicate checksum manifest entry: a at line 1 column 12"},
      {"[\"a\"]", "invalid type: sequence, expected a checksum manifest object with unique string keys"},
      {"{\"a\": 5}", "invalid type: integer `5`, expected a string"},
      {"{\"a\": \"1\"} x", "trailing characters"},
  };
  for (const Case& c : cases) {
    // Signs every row afresh, so that verification passes and the parser's verdict is what the
    // test sees.
    signer.write(app(), c.manifest);
    const std::string error = load_error(sources());
    if (c.error == "loaded") {
      EXPECT_EQ(error, "loaded") << c.manifest;
    } else {
      const std::string prefix = "Failed to parse checksums " + manifest_path + ": " + c.error;
      EXPECT_EQ(error.substr(0, prefix.size()), prefix) << c.manifest;
    }
  }
}

}  // namespace
}  // namespace vexorant::security
