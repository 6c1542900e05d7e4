// The saving stage in a real folder: the names of the files, their free-name search,
// their contents and Chinese script, the WebVTT choice, the group's output folder, a
// failed write, and the removal of uploaded chunk files.
#include <gtest/gtest.h>

#include "commands/ai_subtitles/pipeline/pipeline_fixture.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_outputs.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using testing::kPipelineGroup;

// The media file lies in the test's own folder, and outputs go beside it unless the group names
// another folder. The group's row has to exist because one test sets that folder in its metadata.
class PipelineOutputsTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    insert_group(kPipelineGroup);
    media_ = write_file("movie.mp4", "not really a video");
  }

  // The refined list joins both cues into one, so the text of a written file shows which list it
  // came from. The fields are filled by position: a change of their order in the struct has to be
  // followed here.
  PipelineOutputInputs inputs(bool refinement_ran, std::vector<std::string> formats = {"srt"}) {
    return PipelineOutputInputs{
        media_,
        std::move(formats),
        std::nullopt,
        {{0.0, 1.0, "Hello there."}, {1.2, 2.0, "General"}},
        {{0.0, 0.4, "Hello"}, {0.5, 1.0, "there."}, {1.2, 2.0, "General"}},
        {{0.0, 1.0, "Hello there."}, {1.2, 2.0, "General"}},
        refinement_ran ? std::vector<model::SubtitleSegment>{{0.0, 2.0, "Hello there, General."}}
                       : std::vector<model::SubtitleSegment>{},
        refinement_ran,
    };
  }
  std::expected<model::TranscriptionOutput, std::string> save(const PipelineOutputInputs& in) {
    return save_pipeline_outputs(in, app_, subtask_, context(), services());
  }
  fs::path at(const std::string& name) const { return media_.parent_path() / name; }

  fs::path media_;
};

// The refined cues take the plain name and the unrefined ones the ".origin" name. The origin file
// is written too but is not among the returned paths, so it is looked for on disk.
TEST_F(PipelineOutputsTest, ARefinedRunWritesFourFilesAndASecondRunTakesTheNextFreeName) {
  auto first = save(inputs(true, {"srt", "vtt"}));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->srt_path, at("movie.srt").string());
  EXPECT_EQ(first->verbose_json_path, at("movie.verbose.json").string());
  EXPECT_EQ(first->vtt_path, at("movie.vtt").string());
  EXPECT_EQ(first->txt_path, std::nullopt);
  EXPECT_EQ(test_support::file_text(at("movie.srt")), "1\n00:00:00,000 --> 00:00:02,000\nHello there, General.\n\n");
  EXPECT_EQ(test_support::file_text(at("movie.vtt")),
            "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello there, General.\n\n");
  EXPECT_TRUE(test_support::file_text(at("movie.origin.srt")).starts_with("1\n00:00:00,000 --> "));
  const std::string detailed = test_support::file_text(at("movie.verbose.json"));
  // Checked as raw text, since parsing would lose the two-space indent and the key order, in which
  // "end" comes before "start".
  EXPECT_TRUE(detailed.starts_with("{\n  \"segments\": [\n    {\n      \"end\": ")) << detailed;
  const auto parsed = nlohmann::json::parse(detailed);
  EXPECT_EQ(parsed["words"].size(), 3u);
  EXPECT_EQ(parsed["words"][1], (nlohmann::json{{"end", 1.0}, {"start", 0.5}, {"word", "there."}}));
  // "segments" and "words" are the only two keys at the top level.
  EXPECT_EQ(parsed.size(), 2u);

  const auto saving = progress();
  ASSERT_EQ(saving.size(), 1u);
  EXPECT_EQ(saving[0]["phase"], "saving");
  EXPECT_EQ(saving[0]["message"], "Saving subtitle files...");
  EXPECT_FLOAT_EQ(saving[0]["progress"].get<float>(), 0.9F);

  // "movie.srt" is taken, so the whole set moves to "movie(1)". The number belongs to the stem and
  // stands before ".verbose.json" and ".origin.srt", which keeps the files of one run recognisable
  // as a set. The first run's files stay.
  auto second = save(inputs(true));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->srt_path, at("movie(1).srt").string());
  EXPECT_EQ(second->verbose_json_path, at("movie(1).verbose.json").string());
  EXPECT_EQ(second->vtt_path, std::nullopt);
  EXPECT_TRUE(fs::exists(at("movie(1).origin.srt")));
  EXPECT_TRUE(fs::exists(at("movie.srt")));
}

// Each chunk refines its own share, but the second chunk's reply timed one cue into the
// first one's share and another over the first's last cue: the files hold the cues in
// order of their start, none beginning before the one before it has ended.
TEST_F(PipelineOutputsTest, RefinedCuesTimedIntoANeighboursShareAreWrittenInOrderWithoutOverlap) {
  PipelineOutputInputs in = inputs(true, {"srt", "vtt"});
  // Sorted by start, the cues begin at 0, 3, 4 and 4.5. The last would begin before the one ahead
  // of it ends at 5.0, so its start moves to 5.0 while its end stays at 6.0. The cue numbers are
  // given after the sorting.
  in.refined = {{0.0, 1.0, "First."}, {4.0, 5.0, "Last of the first share."},
                {4.5, 6.0, "Over the one before."}, {3.0, 3.5, "Back in the first share."}};
  auto saved = save(in);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(test_support::file_text(saved->srt_path),
            "1\n00:00:00,000 --> 00:00:01,000\nFirst.\n\n"
            "2\n00:00:03,000 --> 00:00:03,500\nBack in the first share.\n\n"
            "3\n00:00:04,000 --> 00:00:05,000\nLast of the first share.\n\n"
            "4\n00:00:05,000 --> 00:00:06,000\nOver the one before.\n\n");
  ASSERT_TRUE(saved->vtt_path.has_value());
  EXPECT_EQ(test_support::file_text(*saved->vtt_path),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:01.000\nFirst.\n\n"
            "00:00:03.000 --> 00:00:03.500\nBack in the first share.\n\n"
            "00:00:04.000 --> 00:00:05.000\nLast of the first share.\n\n"
            "00:00:05.000 --> 00:00:06.000\nOver the one before.\n\n");
}

TEST_F(PipelineOutputsTest, WithoutRefinedSegmentsTheOriginFileIsTheMainOne) {
  // Both passes write into the same folder, so the second finds "movie.origin.srt" taken. Here the
  // number follows ".origin", giving "movie.origin(1).srt", whereas a refined run puts it before,
  // as in "movie(1).origin.srt".
  for (const bool ran : {false, true}) {  // refinement that produced nothing counts as none
    SCOPED_TRACE(ran);
    PipelineOutputInputs in = inputs(false, {"vtt"});
    in.refinement_ran = ran;
    // Differs from the "Hello there." of the other lists, so the file's content proves that the
    // presegmented cues are the ones written.
    in.presegmented = {{0.0, 1.0, "简体 line"}};
    auto saved = save(in);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const std::string name = ran ? "movie.origin(1)" : "movie.origin";
    EXPECT_EQ(saved->srt_path, at(name + ".srt").string());
    EXPECT_EQ(saved->verbose_json_path, at(name + ".verbose.json").string());
    EXPECT_EQ(saved->vtt_path, at(name + ".vtt").string());
    EXPECT_EQ(test_support::file_text(at(name + ".vtt")), "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n简体 line\n\n");
  }
  // No file with the plain name may appear: it would pass for a refined result.
  EXPECT_FALSE(fs::exists(at("movie.srt")));
}

TEST_F(PipelineOutputsTest, ChineseTextFollowsTheInterfaceLanguage) {
  struct Case {
    std::optional<std::string> ui_language;
    std::string refined;
    std::string origin;
  };
  // The refined input below mixes simplified and traditional characters, so each direction has
  // something to convert and text passed through unchanged would fail every case. Without an
  // interface language the result is simplified.
  const Case cases[] = {
      {"zh-TW", "這是測試", "這裡"},
      {"zh-CN", "这是测试", "这里"},
      {std::nullopt, "这是测试", "这里"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui_language.value_or("none"));
    PipelineOutputInputs in = inputs(true, {"vtt"});
    in.ui_language = c.ui_language;
    in.segments = {{0.0, 1.0, "這裡"}};
    in.words = {{0.0, 1.0, "這裡"}};
    in.refined = {{0.0, 1.0, "这是測試"}};
    // The three runs share a folder and take successive free names, so the files are read through
    // the returned paths instead of fixed names.
    auto saved = save(in);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_NE(test_support::file_text(saved->srt_path).find(c.refined), std::string::npos)
        << test_support::file_text(saved->srt_path);
    EXPECT_NE(test_support::file_text(*saved->vtt_path).find(c.refined), std::string::npos);
    // Only the last extension is swapped: "movie(1).srt" becomes "movie(1).origin.srt".
    const fs::path origin = fs::path(saved->srt_path).replace_extension("origin.srt");
    EXPECT_NE(test_support::file_text(origin).find(c.origin), std::string::npos) << test_support::file_text(origin);
    // The script conversion reaches the detailed JSON as well as the subtitle files.
    EXPECT_EQ(nlohmann::json::parse(test_support::file_text(saved->verbose_json_path))["segments"][0]["text"],
              c.origin);
  }
}

TEST_F(PipelineOutputsTest, OnlyTheExactVttEntryAddsAWebVttFile) {
  // The entry is compared with its case, so "VTT" does not count. An empty list is no error
  // either: the stage still succeeds without any format asked for.
  for (const auto& formats : {std::vector<std::string>{"VTT", "txt"}, std::vector<std::string>{}}) {
    auto saved = save(inputs(true, formats));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->vtt_path, std::nullopt);
  }
  // Looks through the folder itself, because a file written but not returned would escape the
  // check above.
  for (const auto& entry : fs::directory_iterator(media_.parent_path())) {
    EXPECT_NE(entry.path().extension(), ".vtt") << entry.path();
  }
}

TEST_F(PipelineOutputsTest, TheGroupsOutputFolderIsMadeAndUsed) {
  const fs::path chosen = files_.path() / "out" / "nested";
  // The stored path has a blank on each side, yet the files are expected in the folder without
  // them, so the value is trimmed before use. Neither "out" nor "nested" exists beforehand, so
  // missing parents are made too. The doubled braces are fmt's escape for single ones.
  exec(fmt::format("UPDATE ai_task_groups SET metadata = '{{\"output_dir\":\" {} \"}}' WHERE id = '{}'",
                   chosen.string(), kPipelineGroup));
  auto saved = save(inputs(true));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->srt_path, (chosen / "movie.srt").string());
  EXPECT_TRUE(fs::exists(chosen / "movie.origin.srt"));

  // A file where the folder should be.
  write_file("blocked", "x");
  // "blocked" is a regular file, so no folder can be made below it, whatever rights the test runs
  // with. The stage then fails instead of falling back to the media's folder.
  exec(fmt::format("UPDATE ai_task_groups SET metadata = '{{\"output_dir\":\"{}\"}}' WHERE id = '{}'",
                   (files_.path() / "blocked" / "sub").string(), kPipelineGroup));
  auto refused = save(inputs(true));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Output folder is unavailable");
}

TEST_F(PipelineOutputsTest, AFailedWriteStopsTheStageAndKeepsWhatWasWritten) {
  // A folder with the name of the detailed file makes that write fail. The run still uses the stem
  // "movie", so this name alone does not send the search on to "movie(1)". What remains shows the
  // order: the origin file is written before the detailed one, and the main file after it. Nothing
  // written earlier is rolled back.
  fs::create_directory(at("movie.verbose.json"));
  auto saved = save(inputs(true));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to save detailed result: Is a directory");
  EXPECT_TRUE(fs::exists(at("movie.origin.srt")));
  EXPECT_FALSE(fs::exists(at("movie.srt")));
}

TEST_F(PipelineOutputsTest, AMediaPathWithoutAUsableNameGivesOutput) {
  // Only the last extension goes, so "talk.final.mp4" keeps its inner dot. A path that ends in a
  // slash has no file name, and the bytes 0xff 0xfe are not valid UTF-8; both give "output".
  EXPECT_EQ(media_output_stem("/media/talk.final.mp4"), "talk.final");
  EXPECT_EQ(media_output_stem("/media/"), "output");
  EXPECT_EQ(media_output_stem("/media/\xff\xfe.mp4"), "output");
  EXPECT_EQ(media_output_stem("clip"), "clip");
}

TEST(RemoveTempFiles, DeletesWhatIsThereAndSkipsWhatIsNot) {
  test_support::TempDir dir;
  std::ofstream(dir.path() / "a.mp3") << "a";
  std::ofstream(dir.path() / "c.mp3") << "c";
  // "b.mp3" is never created and stands in the middle, so a loop that stopped at a missing file
  // would leave "c.mp3" behind. The second call finds none of the three and must pass just as
  // quietly.
  const std::vector<UploadedFile> files = {
      {dir.path() / "a.mp3", "u0", 0, 0, 1.0, {}},
      {dir.path() / "b.mp3", "u1", 1, 0, 1.0, {}},
      {dir.path() / "c.mp3", "u2", 2, 0, 1.0, {}},
  };
  remove_temp_files(files);
  remove_temp_files(files);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
