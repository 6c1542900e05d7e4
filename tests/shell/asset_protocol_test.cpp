// The asset protocol over real files: what is opened for a path in the scope, what a
// Range header gets, and that a link swapped in after the scope check is never followed.
#include "shell/asset_protocol.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace vexorant::shell {
namespace {

namespace fs = std::filesystem;

// Reads through the descriptor in the answer, not by path, so it shows what was really opened. The
// answer must hold a file. A failed read gives an empty string and a short one fewer bytes, and
// either fails the comparison.
std::string read_range(const AssetAnswer& answer) {
  std::string out(answer.range.length, '\0');
  const ssize_t n = ::pread(answer.file->fd.get(), out.data(), out.size(), static_cast<off_t>(answer.range.first));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fonts() / "sub");
    fs::create_directories(root() / "private");
    // Ten bytes in which each digit equals its own offset, so the expected text of a range can be
    // read off its numbers.
    std::ofstream(fonts() / "race.png") << "0123456789";
    std::ofstream(fonts() / "sub" / "b.ttf") << "font";
    std::ofstream(root() / "private" / "photo.png") << "PRIVATE PICTURE";
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path fonts() const { return root() / "fonts"; }
  AssetScope scope() const { return AssetScope({fonts() / "**"}, {}); }

 private:
  test_support::TempDir dir_;
};

TEST_F(AssetProtocolTest, ARangeIsAnsweredWithItsBytesAndTheWholeFileWithout) {
  struct Case {
    std::optional<std::string_view> range;
    int status;
    std::string bytes;
    std::optional<std::string> content_range;
  };
  // Both ends of a range are included, so 2-5 is four bytes. An end past the file is cut to the
  // last byte, 9, and a suffix longer than the file takes all of it, still as 206. A start at 10
  // or a suffix of 0 leaves no byte to send and gives 416 with only the size.
  const Case cases[] = {
      {std::nullopt, 200, "0123456789", std::nullopt},
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      // Not one plain range: the whole file, as if none had been asked for.
      {"bytes=0-1,4-5", 200, "0123456789", std::nullopt},
      {"bytes=5-2", 200, "0123456789", std::nullopt},
      {"items=0-1", 200, "0123456789", std::nullopt},
  };
  const AssetScope s = scope();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)"));
    const AssetAnswer answer = answer_asset_request(s, fonts() / "race.png", c.range);
    EXPECT_EQ(answer.status, c.status);
    std::optional<std::string> content_range;
    bool accepts_ranges = false;
    for (const auto& [name, value] : answer.headers) {
      if (name == "Content-Range") content_range = value;
      accepts_ranges = accepts_ranges || (name == "Accept-Ranges" && value == "bytes");
    }
    // Expected for every row, the 416 ones included.
    EXPECT_TRUE(accepts_ranges);
    EXPECT_EQ(content_range, c.content_range);
    EXPECT_EQ(answer.file.has_value(), c.status != 416);
    if (answer.file) {
      EXPECT_EQ(read_range(answer), c.bytes);
    }
  }
}

TEST_F(AssetProtocolTest, OnlyRegularFilesInTheScopeAreOpened) {
  fs::create_symlink(root() / "private" / "photo.png", fonts() / "link.png");
  fs::create_symlink(root() / "private", fonts() / "folder-link");
  // A pipe without a writer: an ordinary blocking open for reading would wait here for good, so
  // the 404 must come without such a wait.
  ASSERT_EQ(::mkfifo((fonts() / "pipe.png").c_str(), 0600), 0);
  const AssetScope s = scope();
  // 403 stands for a path that is outside the scope once ".." and links are resolved, or that is
  // relative. 404 stands for a path inside the scope with no regular file behind it: missing, a
  // folder or a pipe. Thus "sub/../race.png" is served, while link.png is refused although it lies
  // in the allowed folder.
  const std::pair<fs::path, int> cases[] = {
      {fonts() / "sub" / "b.ttf", 200},
      {fonts() / "sub" / ".." / "race.png", 200},
      {root() / "private" / "photo.png", 403},
      {fonts() / "link.png", 403},
      {fonts() / "folder-link" / "photo.png", 403},
      {fonts() / "sub" / ".." / ".." / "private" / "photo.png", 403},
      {"fonts/race.png", 403},
      {fonts() / "gone.png", 404},
      {fonts() / "sub", 404},
      {fonts() / "pipe.png", 404},
  };
  for (const auto& [path, status] : cases) {
    EXPECT_EQ(answer_asset_request(s, path, std::nullopt).status, status) << path;
  }
}

// The file, or a folder on its path, swapped for a link between the check and the open:
// the open fails instead of following the link out of the scope.
TEST_F(AssetProtocolTest, ALinkSwappedInAfterTheCheckIsNeverFollowed) {
  const AssetScope s = scope();
  const fs::path outside = root() / "private" / "photo.png";
  // Each swap runs between the check and the open. The first replaces the file itself, the second
  // its parent folder. The private folder also holds a photo.png, so an open that followed the new
  // folder link would find a file and answer 200.
  const std::pair<fs::path, std::function<void()>> cases[] = {
      {fonts() / "race.png",
       [&] {
         fs::remove(fonts() / "race.png");
         fs::create_symlink(outside, fonts() / "race.png");
       }},
      {fonts() / "sub" / "photo.png",
       [&] {
         fs::rename(fonts() / "sub", root() / "sub-moved");
         fs::create_symlink(root() / "private", fonts() / "sub");
       }},
  };
  // Must exist before the loop, so that the path is a real file in the scope when it is checked
  // and only the swap makes the open fail.
  std::ofstream(fonts() / "sub" / "photo.png") << "public";
  for (const auto& [path, swap] : cases) {
    const AssetAnswer answer = answer_asset_request(s, path, std::nullopt, swap);
    // 404 and not 403, since the path had passed the scope check and it was the open that failed.
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_FALSE(answer.file.has_value()) << path;
  }
}

}  // namespace
}  // namespace vexorant::shell
