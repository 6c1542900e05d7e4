// Checking a candidate executable and the runtime libraries beside it against a manifest.
#include "security/binary_checksum.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "security/sidecar_names.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::security {
namespace {

namespace fs = std::filesystem;

// The SHA-256 digest of the three bytes "abc", the content that SetUp gives both executables, so a
// manifest entry with this value matches either of them.
constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kLib = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";  // "test"

class BinaryChecksumTest : public ::testing::Test {
 protected:
  // Both names hold the same bytes, so a case can choose which name is looked up while the digest
  // stays the same. The log is cleared last, so each test sees the lines of its own checks.
  void SetUp() override {
    std::ofstream(dir.path() / ffmpeg, std::ios::binary) << "abc";
    std::ofstream(dir.path() / "ffmpeg", std::ios::binary) << "abc";
    test_support::LogCapture::instance().clear();
  }
  // An empty `file` means the suffixed executable. Success becomes "ok" and a failure its message,
  // so that a case compares a single string.
  std::string check(const ChecksumManifest& manifest, const std::string& file = "") const {
    auto result = check_binary_against(manifest, "ffmpeg", dir.path() / (file.empty() ? ffmpeg : file));
    return result ? std::string("ok") : result.error();
  }
  std::vector<std::string> log() const { return test_support::LogCapture::instance().lines("vexorant_lib::security"); }

  test_support::TempDir dir;
  const std::string ffmpeg = suffixed_sidecar_name("ffmpeg");
};

TEST_F(BinaryChecksumTest, Sha256OfAFileAndOfNone) {
  EXPECT_EQ(file_sha256_hex(dir.path() / ffmpeg), kAbc);
  const fs::path missing = dir.path() / "gone";
  EXPECT_EQ(file_sha256_hex(missing).error(),
            "Failed to open binary for checksum \"" + missing.string() + "\": No such file or directory");
  // More than one block.
  std::ofstream(dir.path() / "big", std::ios::binary) << std::string(20000, 'a');
  // 64 is the length of any SHA-256 digest in hexadecimal, whatever the file's size.
  EXPECT_EQ(file_sha256_hex(dir.path() / "big")->size(), 64u);
}

TEST_F(BinaryChecksumTest, EntriesByNameAndDigestInAnyCase) {
  std::string upper(kAbc);
  // std::toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    ChecksumManifest manifest;
    std::string file;
    std::string result;
  };
  // The plain name works only for a file that bears it: an entry "ffmpeg" covers the file
  // "ffmpeg", while the suffixed file with the same bytes is reported as having no entry.
  const Case cases[] = {
      {{}, "not-even-there", "ok"},  // an empty manifest hashes nothing
      {{{{ffmpeg, std::string(kAbc)}}}, "", "ok"},
      {{{{ffmpeg, upper}}}, "", "ok"},
      {{{{"ffmpeg", std::string(kAbc)}}}, "ffmpeg", "ok"},  // the plain name as a fallback
      {{{{"ffmpeg", std::string(kAbc)}}}, "", "Missing checksum entry for " + ffmpeg},
      {{{{ffmpeg, "00"}}}, "", "Checksum mismatch for " + ffmpeg + ": expected 00, got " + std::string(kAbc)},
      {{{{ffmpeg, std::string(kAbc)}, {"notes.dll.txt", "00"}}}, "", "ok"},  // not a library
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.manifest, c.file), c.result) << c.file;
  }
}

TEST_F(BinaryChecksumTest, RuntimeLibrariesBesideTheExecutableAreCovered) {
  // The library is listed before it exists on disk. Its upper-case ending still makes it a runtime
  // library, whereas "notes.dll.txt" in the test above is none: the end of the name decides, in
  // any case.
  const ChecksumManifest manifest{{{ffmpeg, std::string(kAbc)}, {"avcodec.DLL", std::string(kLib)}}};
  EXPECT_EQ(check(manifest), "Missing checksum-covered runtime dependency avcodec.DLL");
  // The executable itself passed before the library was missed.
  EXPECT_EQ(log(), std::vector<std::string>{"INFO [System:Binary] Integrity ok binary=ffmpeg"});

  // These bytes hash to kLib, so the same manifest now passes.
  std::ofstream(dir.path() / "avcodec.DLL", std::ios::binary) << "test";
  EXPECT_EQ(check(manifest), "ok");

  std::ofstream(dir.path() / "avcodec.DLL", std::ios::binary) << "changed";
  // Drops the lines of the two earlier checks, so that the comparison below sees this check alone.
  test_support::LogCapture::instance().clear();
  // 47 characters reach just past the first three digits of the expected digest, which leaves the
  // computed one out of the comparison.
  EXPECT_EQ(check(manifest).substr(0, 47), "Checksum mismatch for avcodec.DLL: expected 9f8");
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "INFO [System:Binary] Integrity ok binary=ffmpeg",
                "ERROR [System:Binary] Integrity mismatch dependency=avcodec.DLL error_code=CHECKSUM_MISMATCH"}));
}

TEST_F(BinaryChecksumTest, AMismatchIsLoggedWithTheToolOnly) {
  // The result is ignored, as only the log matters here. The line carries the tool name "ffmpeg",
  // without the suffixed file name or either digest.
  check({{{ffmpeg, "00"}}});
  EXPECT_EQ(log(), std::vector<std::string>{
                       "ERROR [System:Binary] Integrity mismatch binary=ffmpeg error_code=CHECKSUM_MISMATCH"});
}

}  // namespace
}  // namespace vexorant::security
