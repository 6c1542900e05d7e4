// Glossary terms and speaker profiles written into their tables: the columns, NULLs,
// replacement by id, the stop at the first failing insert, and the group's foreign key.
#include <gtest/gtest.h>

#include "commands/ai_subtitles/pipeline/pre_analysis_storage.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using test_support::LogCapture;
// Each test calls a save function and reads the tables back with SQL, so the checks cover the
// stored rows as well as the returned result. The fixture inserts the parent group that the rows
// refer to, then clears the log so that exact comparisons see the saves alone. Failures are
// provoked in two ways: by a trigger that rejects one term, and by a group id that has no row.
const std::string kGroup = "0f1e2d3c-0000-4000-8000-000000000001";

class PreAnalysisStorageTest : public testing::TaskStoreTest {
 protected:
  // The base set-up runs first because the group goes into the store it prepares. Clearing the log
  // comes last, or lines from the set-up could end up in the comparisons.
  void SetUp() override {
    TaskStoreTest::SetUp();
    insert_group(kGroup);
    LogCapture::instance().clear();
  }
};

TEST_F(PreAnalysisStorageTest, WritesOneRowPerItemWithNullsForAbsentTexts) {
  const std::vector<model::GlossaryItem> glossary = {
      {"t-1", "ThinkStation", "ThinkStation", true, "Product name"},
      {"t-2", "赛道", "track", false, std::nullopt},
      {"t-1", "ThinkPad", "ThinkPad", false, std::nullopt},  // the same id replaces the first row
  };
  ASSERT_TRUE(save_glossary_terms(manager(), kGroup, glossary).has_value());
  // In SQL, joining text with NULL gives NULL, so the nullable columns go through coalesce to keep
  // the rest of the row readable. The first t-1 had keep_original set and a note; the 0 and NULL
  // read here show that the replacement leaves neither behind.
  EXPECT_EQ(texts("SELECT id || '|' || task_group_id || '|' || term || '|' || translation || '|' || keep_original || "
                  "'|' || coalesce(notes, 'NULL') || '|' || created_at FROM ai_glossary_terms ORDER BY id"),
            (std::vector<std::string>{
                "t-1|" + kGroup + "|ThinkPad|ThinkPad|0|NULL|" + std::to_string(now()),
                "t-2|" + kGroup + "|赛道|track|0|NULL|" + std::to_string(now()),
            }));

  const std::vector<model::SpeakerProfile> speakers = {
      {"p-1", "Speaker 1", "deep voice", "host", "male", "Lin"},
      {"p-2", "Speaker 2", "bright voice", std::nullopt, std::nullopt, std::nullopt},
  };
  ASSERT_TRUE(save_speaker_profiles(manager(), kGroup, speakers).has_value());
  EXPECT_EQ(texts("SELECT id || '|' || speaker_id || '|' || voice_description || '|' || coalesce(role, 'NULL') || "
                  "'|' || coalesce(gender, 'NULL') || '|' || coalesce(name, 'NULL') FROM ai_speaker_profiles "
                  "ORDER BY id"),
            (std::vector<std::string>{"p-1|Speaker 1|deep voice|host|male|Lin",
                                      "p-2|Speaker 2|bright voice|NULL|NULL|NULL"}));

  // The count is of the items passed in, 3, and not of the 2 rows left after the replacement. The
  // group id is cut to its first eight characters.
  EXPECT_EQ(LogCapture::instance().lines(log_target),
            (std::vector<std::string>{"INFO [Sub:Glossary] Saved 3 terms for group 0f1e2d3c",
                                      "INFO [Sub:Speakers] Saved 2 profiles for group 0f1e2d3c"}));
}

TEST_F(PreAnalysisStorageTest, TheFirstFailingInsertEndsTheList) {
  // The trigger rejects just the second item, so t-1 shows what happens before a failure and t-3
  // whether the loop goes on after it.
  fail_on("no_boom", "BEFORE INSERT ON ai_glossary_terms WHEN NEW.term = 'boom'");
  const std::vector<model::GlossaryItem> glossary = {
      {"t-1", "first", "1", false, std::nullopt},
      {"t-2", "boom", "2", false, std::nullopt},
      {"t-3", "third", "3", false, std::nullopt},
  };
  auto saved = save_glossary_terms(manager(), kGroup, glossary);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "DB_ERROR");
  EXPECT_TRUE(saved.error().message.starts_with("Failed to save glossary term: ")) << saved.error().message;
  EXPECT_NE(saved.error().message.find("injected failure"), std::string::npos) << saved.error().message;
  // The row written before the failure stays, so a caller that gets an error may still find part
  // of the list stored.
  EXPECT_EQ(texts("SELECT id FROM ai_glossary_terms"), std::vector<std::string>{"t-1"});
  EXPECT_TRUE(LogCapture::instance().lines(log_target).empty());
}

TEST_F(PreAnalysisStorageTest, RowsOfAGroupThatIsGoneAreRefused) {
  // No group with this id was inserted, so the foreign key already refuses the first row.
  auto terms = save_glossary_terms(manager(), "deleted-group", {{"t-1", "a", "b", false, std::nullopt}});
  ASSERT_FALSE(terms.has_value());
  EXPECT_TRUE(terms.error().message.starts_with("Failed to save glossary term: ")) << terms.error().message;
  auto speakers = save_speaker_profiles(manager(), "deleted-group",
                                        {{"p-1", "Speaker 1", "v", std::nullopt, std::nullopt, std::nullopt}});
  ASSERT_FALSE(speakers.has_value());
  EXPECT_TRUE(speakers.error().message.starts_with("Failed to save speaker profile: ")) << speakers.error().message;
  EXPECT_EQ(text("SELECT count(*) FROM ai_glossary_terms"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM ai_speaker_profiles"), "0");
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
