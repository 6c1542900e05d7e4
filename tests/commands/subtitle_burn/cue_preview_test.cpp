// The cue preview command: the reply envelope as the page receives it, and the reason of
// each failure in the log only.
#include "commands/subtitle_burn/cue_preview.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn_test_files.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::burn_log;
using testing::write_file;

// Loads subtitle files from a temporary folder and compares the serialized reply as one string,
// which pins field order, number format and escaping as well as the values. Successful replies
// vary with the subtitle format, while the failures listed here share this one reply and differ
// only in the logged reason. The log capture outlives a single load, so it is emptied before each
// failing one.
constexpr const char* kFailedReply =
    R"({"success":false,"data":null,"error":{"code":"SUBTITLE_BURN_CUES_FAILED","message":"Subtitle cues could not be loaded","details":null}})";

std::string reply_for(const std::filesystem::path& path) {
  return json::write_api_response(load_subtitle_burn_cues(model::LoadSubtitleBurnCuesRequest{path.string()}));
}

TEST(LoadSubtitleBurnCues, AnswersWithTheCuesFormatAndScript) {
  test_support::TempDir dir;
  // Text is the last of the four fields in the Format line, so the comma in "a,b" belongs to the
  // text and does not start another field.
  const std::string ssa =
      "[Script Info]\r\n[Events]\r\nFormat: Layer, Start, End, Text\r\n"
      "Dialogue: 0,0:00:01.00,0:00:02.50,{\\i1}a,b\\Nc\r\n";
  struct Case {
    std::string file;
    std::string content;
    std::string reply;
  };
  // These are JSON escapes in raw strings: \\N in the srt reply is a backslash and an N, while \n
  // in the ssa text is a real newline. The ssa row alone has ass_content, which keeps the override
  // and the CRLF endings that the cue text lacks.
  const std::vector<Case> cases = {
      {"clip.SRT", "1\n00:00:01,500 --> 00:00:04,000\nHello\nworld\n",
       R"({"success":true,"data":{"cues":[{"start":1.5,"end":4.0,"text":"Hello\\Nworld"}],"format":"srt","styled":false},"error":null})"},
      {"marked.srt", "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}<i>Tom</i> &amp; <font color=red>Jerry</font>\n",
       R"({"success":true,"data":{"cues":[{"start":1.0,"end":2.0,"text":"Tom & Jerry"}],"format":"srt","styled":false},"error":null})"},
      {"nothing.srt", "no cues at all\n",
       R"({"success":true,"data":{"cues":[],"format":"srt","styled":false},"error":null})"},
      {"talk.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000 align:start\n<v Roger>hi</v>\n",
       R"({"success":true,"data":{"cues":[{"start":1.0,"end":2.0,"text":"hi"}],"format":"vtt","styled":false},"error":null})"},
      {"old.ssa", ssa,
       R"({"success":true,"data":{"cues":[{"start":1.0,"end":2.5,"text":"a,b\nc"}],"format":"ssa","styled":true,)"
       R"("ass_content":"[Script Info]\r\n[Events]\r\nFormat: Layer, Start, End, Text\r\nDialogue: 0,0:00:01.00,0:00:02.50,{\\i1}a,b\\Nc\r\n"},"error":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(reply_for(write_file(dir.path() / c.file, c.content)), c.reply);
  }
}

TEST(LoadSubtitleBurnCues, FailsWithTheFixedErrorAndLogsTheReason) {
  test_support::TempDir dir;
  // The folder exists and has a supported extension, so existence alone must not be enough to pass
  // as a subtitle file.
  std::filesystem::create_directory(dir.path() / "folder.srt");
  struct Case {
    std::filesystem::path path;
    const char* reason;
  };
  // The latin1.txt row fixes the order of the checks: its extension is unsupported and its lone E9
  // byte is not UTF-8, and the reading failure is the one reported. A file named just .srt has no
  // extension in std::filesystem terms, so it is refused as an unsupported format.
  const Case cases[] = {
      {dir.path() / "missing.srt", "Subtitle file is unavailable"},
      {dir.path() / "folder.srt", "Subtitle file is unavailable"},
      {write_file(dir.path() / "notes.txt", "1\n00:00:01,000 --> 00:00:02,000\nx\n"), "Unsupported subtitle format"},
      {write_file(dir.path() / ".srt", "1\n00:00:01,000 --> 00:00:02,000\nx\n"), "Unsupported subtitle format"},
      {write_file(dir.path() / "noextension", "x"), "Unsupported subtitle format"},
      {write_file(dir.path() / "latin1.srt", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n"),
       "Failed to read subtitle file"},
      {write_file(dir.path() / "latin1.txt", "caf\xE9"), "Failed to read subtitle file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    testing::clear_burn_log();
    EXPECT_EQ(reply_for(c.path), kFailedReply);
    // Comparing the whole list also fails on a second line or a different level.
    EXPECT_EQ(burn_log(),
              std::vector<std::string>{std::string("WARN [Sub:Burn] Failed to load subtitle cues: ") + c.reason});
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
