// The task manager from the process's database handle, and the ids of new rows.
#include "commands/ai_subtitles/store/task_manager.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/ai_subtitles/store/task_ids.hpp"
#include "database/database_state.hpp"
#include "database/init_database.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Covers how a task manager is obtained from the process-wide database slot, and the form of the
// ids given to new rows. The first test needs that slot to be empty when it starts and fills it
// for the rest of the process, so nothing that stores a database may run before it in the same
// process.
TEST(TaskManagerTest, FailsUntilTheDatabaseIsStoredThenCarriesTheHandleGiven) {
  auto app = std::make_shared<shell::App>("app.vexorant.test");
  auto early = get_task_manager(app);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(),
            (json::ApiError{"DB_ERROR", "Failed to get database: Database not initialized", std::nullopt}));

  test_support::TempDir dir;
  auto pool = database::open_database_pool(dir.path());
  ASSERT_TRUE(pool.has_value()) << pool.error();
  database::global_database_slot().store(database::DatabaseState{dir.path(), *pool});

  auto with_app = get_task_manager(app);
  ASSERT_TRUE(with_app.has_value());
  EXPECT_EQ(with_app->app, app);
  // The application handle is optional: a null one still gives a manager.
  auto without_app = get_task_manager(nullptr);
  ASSERT_TRUE(without_app.has_value());
  EXPECT_EQ(without_app->app, nullptr);
  app->shutdown();
}

TEST(TaskIdsTest, NewIdsAreDistinctVersionFourUuidTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_task_id();
    ASSERT_TRUE(id.has_value()) << id.error();
    ASSERT_EQ(id->size(), 36u) << *id;
    for (std::size_t k = 0; k < id->size(); ++k) {
      const char c = (*id)[k];
      // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(c, '-') << *id;
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
      }
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, whose top
    // two bits are fixed at binary 10, leaving only 8, 9, a or b.
    EXPECT_EQ((*id)[14], '4') << *id;
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
