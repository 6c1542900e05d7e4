// The page table compiled into the program holds exactly the page folder's files, and its
// script hashes are those of the shipped scripts.
#include "page_files/shipped_page_files.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "utils/base64.hpp"

namespace vexorant::page_files {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which both the comparison and the hash depend
// on.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ShippedPageFilesTest, HoldsEveryPageFileWithItsScriptHashes) {
  const shell::EmbeddedPageFiles pages = shipped_page_files();
  std::vector<std::string> expected_hashes;
  std::size_t count = 0;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(VEXORANT_FRONTEND_DIR)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no fixed order. Sorting by path puts expected_hashes in the order in
  // which the table must list its hashes, since vectors compare element by element.
  std::ranges::sort(files);
  for (const auto& file : files) {
    // The table's keys are paths relative to the page folder with a leading slash, such as
    // /index.html.
    const std::string request = "/" + fs::relative(file, VEXORANT_FRONTEND_DIR).generic_string();
    const std::string text = read(file);
    const auto body = pages.read(request);
    ASSERT_TRUE(body) << request;
    EXPECT_EQ(*body, text) << request;
    if (request.ends_with(".js")) {
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
      expected_hashes.push_back(
          "'sha256-" + utils::encode_base64(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) + "'");
    }
    ++count;
  }
  // The loop has found every file of the folder in the table; equal counts then rule out extra
  // entries.
  EXPECT_EQ(pages.files.size(), count);
  EXPECT_TRUE(pages.files.contains("/index.html"));
  EXPECT_EQ(pages.global_script_hashes, expected_hashes);
  // A SHA-256 digest of 32 bytes takes 44 base64 characters; with the 8 of 'sha256- and the
  // closing quote that makes 53.
  for (const auto& hash : pages.global_script_hashes) EXPECT_EQ(hash.size(), 53u) << hash;
  ASSERT_EQ(pages.page_script_hashes.size(), 1u);
  // The page must have an entry even though its list is empty; at() throws if the key is absent.
  EXPECT_TRUE(pages.page_script_hashes.at("/index.html").empty());
  EXPECT_FALSE(pages.read("/missing.js"));
}

}  // namespace
}  // namespace vexorant::page_files
