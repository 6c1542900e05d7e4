// Opening and revealing files and opening links through an application whose opener is
// a recording stand-in: the replies, what reaches the opener, and the log lines, which
// never hold a path or a link.
#include "commands/system/opener_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/system/log_target.hpp"
#include "commands/system/recording_opener.hpp"
#include "json/api_response.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::system {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The fixture registers a RecordingOpener with an App and keeps its own pointer to it, so a test
// can choose the opener's answer and afterwards read what it was asked. A command receives the
// App, checks its path or link, and hands it to the opener if the check passes. Open and reveal
// share one set of parameterised tests, while links have tests of their own. Log lines go to a
// shared capture, which has to be emptied before a block that compares them exactly.
constexpr std::string_view kSucceeded = R"({"success":true,"data":null,"error":null})";

// Builds the expected text with the same reply type and writer as the commands, so the comparison
// is about code and message, not the envelope's layout.
std::string failure_text(std::string_view code, std::string_view message) {
  return json::write_api_response(NoDataReply::failure(std::string(code), std::string(message)));
}

// A failure with a known error kind; the commands choose the reply code by that kind.
shell::OpenerError io_failure(std::errc kind) { return {kind, "io"}; }
// No error kind at all, which the commands must still turn into OPEN_FAILED.
shell::OpenerError platform_failure() { return {std::nullopt, "no handler"}; }

class OpenerCommandsTest : public ::testing::Test {
 protected:
  OpenerCommandsTest() {
    // EXPECT and not ASSERT, because GoogleTest's fatal checks cannot be used in a constructor.
    EXPECT_TRUE(app_->manage<shell::Opener>(opener_).has_value());
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a command looks at it.
    std::ofstream(file()) << "1\n00:00:00,000 --> 00:00:01,000\nhi\n";
    fs::create_directories(folder());
    // Comes last, so that a test starts with an empty capture whatever ran before or was logged
    // during set-up.
    test_support::LogCapture::instance().clear();
  }

  // The blank in the name shows that a path reaches the opener in one piece.
  fs::path file() const { return dir_.path() / "clip one.srt"; }
  fs::path folder() const { return dir_.path() / "outputs"; }
  Lines log_lines() const { return test_support::LogCapture::instance().lines(log_target); }

  // Looks for the temporary directory and for parts of the host names used in the link tests; a
  // line holding one of them is printed on failure.
  void expect_no_path_or_link_in_the_log() const {
    for (const auto& line : log_lines()) {
      EXPECT_EQ(line.find(dir_.path().string()), std::string::npos) << line;
      EXPECT_EQ(line.find("groq"), std::string::npos) << line;
      EXPECT_EQ(line.find("aistudio"), std::string::npos) << line;
    }
  }

  test_support::TempDir dir_;
  // Held by its concrete type, since requests() and fail_with() are not part of shell::Opener.
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<shell::App> app_ = std::make_shared<shell::App>("app.test");
};

// The two file commands differ only in their texts and the opener operation they use.
struct FileCommandKind {
  std::string name;
  // Both commands have this signature, so one test body can call either through the pointer.
  NoDataReply (*command)(const shell::App&, std::string_view);
  std::string request;  // the recorded opener request, before the path
  // Expected even when the entry turns out to be missing, so it is logged before the outcome is
  // known.
  std::string announcement;
  std::string failed;  // the warn line, before ": code="
  std::string failure_message;
  TEST_CASE_PRINTS_NAME(FileCommandKind)
};

// [PATH] is literal text in the log line, standing where the path would be.
const FileCommandKind kOpen{"OpenFile",
                            &open_file,
                            "open_path",
                            "INFO [File:Open] Opening file: [PATH]",
                            "WARN [File:Open] Open failed",
                            "Unable to open file"};
const FileCommandKind kReveal{"Reveal",
                              &reveal_item_in_dir,
                              "reveal",
                              "INFO [File:Reveal] Revealing file: [PATH]",
                              "WARN [File:Reveal] Reveal failed",
                              "Unable to reveal file"};

// WithParamInterface adds the parameter to an existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class FileCommandTest : public OpenerCommandsTest, public ::testing::WithParamInterface<FileCommandKind> {};

TEST_P(FileCommandTest, HandsExistingEntriesToTheOpener) {
  const auto& kind = GetParam();
  // A folder is accepted just like a file.
  for (const fs::path& entry : {file(), folder()}) {
    EXPECT_EQ(json::write_api_response(kind.command(*app_, entry.string())), kSucceeded);
  }
  EXPECT_EQ(opener_->requests(), (Lines{kind.request + " " + file().string(), kind.request + " " + folder().string()}));
  EXPECT_EQ(log_lines(), (Lines{kind.announcement, kind.announcement}));
}

TEST_P(FileCommandTest, AnEntryThatCannotBeFoundIsNotHandedOver) {
  const auto& kind = GetParam();
  struct Case {
    std::string name;
    std::string path;
    std::string reply;
  };
  // Absent and empty paths count as not found. A path below a regular file and one with a NUL byte
  // give the command's general failure instead. The NUL is added as a one-character string,
  // because a plain literal would end at it.
  const Case cases[] = {
      {"Missing", (dir_.path() / "gone.srt").string(), failure_text("FILE_NOT_FOUND", "File does not exist")},
      {"Empty", "", failure_text("FILE_NOT_FOUND", "File does not exist")},
      {"BelowAFile", (file() / "x").string(), failure_text("OPEN_FAILED", kind.failure_message)},
      {"NulByte", file().string() + std::string(1, '\0') + "x", failure_text("OPEN_FAILED", kind.failure_message)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture::instance().clear();
    EXPECT_EQ(json::write_api_response(kind.command(*app_, c.path)), c.reply);
    // Just the announcement: an entry turned away before the opener leaves no warn line, unlike a
    // failure of the opener itself.
    EXPECT_EQ(log_lines(), Lines{kind.announcement});
  }
  EXPECT_TRUE(opener_->requests().empty());
}

TEST_P(FileCommandTest, OpenerFailuresAreMappedAndLoggedWithoutThePath) {
  const auto& kind = GetParam();
  struct Case {
    std::string name;
    std::optional<shell::OpenerError> failure;
    std::string code;
    std::string message;
  };
  // In the first case the file passes the command's own check and the opener then reports it gone,
  // so the reply matches that of a missing file. Other kinds, or none, become OPEN_FAILED.
  const Case cases[] = {
      {"GoneInBetween", io_failure(std::errc::no_such_file_or_directory), "FILE_NOT_FOUND", "File does not exist"},
      {"OtherIoFailure", io_failure(std::errc::permission_denied), "OPEN_FAILED", kind.failure_message},
      {"PlatformFailure", platform_failure(), "OPEN_FAILED", kind.failure_message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture::instance().clear();
    // The chosen failure stays in place until the next fail_with, so each case sets its own.
    opener_->fail_with(c.failure);
    EXPECT_EQ(json::write_api_response(kind.command(*app_, file().string())), failure_text(c.code, c.message));
    // For open and the first case the second line reads "WARN [File:Open] Open failed:
    // code=FILE_NOT_FOUND, path=[PATH]".
    EXPECT_EQ(log_lines(), (Lines{kind.announcement, kind.failed + ": code=" + c.code + ", path=[PATH]"}));
  }
  expect_no_path_or_link_in_the_log();
}

TEST_P(FileCommandTest, AnApplicationWithoutOpenerFailsToOpen) {
  const auto& kind = GetParam();
  // This App has no opener registered. The file does exist, so the failure comes from the absent
  // opener and not from the path.
  const shell::App bare("app.test");
  EXPECT_EQ(json::write_api_response(kind.command(bare, file().string())),
            failure_text("OPEN_FAILED", kind.failure_message));
  EXPECT_EQ(log_lines(), (Lines{kind.announcement, kind.failed + ": code=OPEN_FAILED, path=[PATH]"}));
}

INSTANTIATE_TEST_SUITE_P(Commands, FileCommandTest, ::testing::Values(kOpen, kReveal), test_support::CaseName{});

TEST_F(OpenerCommandsTest, OpensAnAllowedLinkTrimmedAndAsSent) {
  // Only the blank space at the ends goes. Capitals, the default port 443, query and fragment
  // reach the opener as typed, though the check reads the host without regard to case.
  EXPECT_EQ(json::write_api_response(open_external_url(*app_, "  https://CONSOLE.groq.com:443/keys?x=1#top\n")),
            kSucceeded);
  EXPECT_EQ(json::write_api_response(open_external_url(*app_, "MAILTO:Support@Vexorant.app")), kSucceeded);
  EXPECT_EQ(opener_->requests(),
            (Lines{"open_url https://CONSOLE.groq.com:443/keys?x=1#top", "open_url MAILTO:Support@Vexorant.app"}));
  // A link that opens leaves no line, whereas the file commands announce themselves.
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(OpenerCommandsTest, ARefusedLinkNeverReachesTheOpener) {
  for (const std::string link : {"http://console.groq.com", "https://console.groq.com.evil.example/",
                                 "mailto:support@vexorant.app?cc=x@evil.example", "console.groq.com"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(json::write_api_response(open_external_url(*app_, link)),
              failure_text("INVALID_EXTERNAL_URL", "Unsupported external URL"));
  }
  EXPECT_TRUE(opener_->requests().empty());
  // Four copies, one for each link in the loop above; the number has to follow that list.
  EXPECT_EQ(log_lines(), Lines(4, "WARN [Link:Open] Blocked unsupported external URL"));
}

TEST_F(OpenerCommandsTest, LinkOpenerFailuresAreMapped) {
  struct Case {
    std::string name;
    shell::OpenerError failure;
    std::string code;
    std::string message;
  };
  // The same mapping by error kind as for files, with the link's own message for OPEN_FAILED.
  const Case cases[] = {
      {"NotFound", io_failure(std::errc::no_such_file_or_directory), "FILE_NOT_FOUND", "File does not exist"},
      {"OtherIoFailure", io_failure(std::errc::io_error), "OPEN_FAILED", "Unable to open external URL"},
      {"PlatformFailure", platform_failure(), "OPEN_FAILED", "Unable to open external URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture::instance().clear();
    opener_->fail_with(c.failure);
    EXPECT_EQ(json::write_api_response(open_external_url(*app_, "https://aistudio.google.com")),
              failure_text(c.code, c.message));
    // The line carries the code alone, without even a placeholder for the link.
    EXPECT_EQ(log_lines(), Lines{"WARN [Link:Open] Open external URL failed: code=" + c.code});
  }
  expect_no_path_or_link_in_the_log();
}

}  // namespace
}  // namespace vexorant::commands::system
