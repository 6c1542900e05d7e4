// Opening the database at start-up: the data folder, the schema as created on a clean
// machine, a second start, cascading deletes, files that cannot be used, and the handle
// that answers only once everything worked.
#include "database/init_database.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "database/schema.hpp"
#include "support/case_names.hpp"
#include "support/database_rows.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::database {
namespace {

using test_support::column_texts;
using test_support::LogCapture;
using test_support::single_text;
using test_support::TempDir;

// Runs init_database on a temporary folder and then looks at the file modes, the schema, the log
// and the slot. The fixture's resolver names a folder that does not exist yet, and start() runs
// the initialisation and hands back the pool that was stored in the slot. Since each test makes
// its own slot, a second start is just another slot on the same folder. The failure cases reuse
// the fixture after spoiling one condition. The log capture is one shared instance, so it is
// cleared before each test.
class InitDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }

  // Nested below a folder that does not exist yet, as on a clean machine.
  std::filesystem::path data_dir() const { return dir_.path() / "share" / "app.vexorant.desktop"; }
  // The lambda keeps its own copy of the path, worked out when resolver() is called, and does not
  // refer to the fixture.
  DataDirResolver resolver() const {
    return [folder = data_dir()]() -> std::expected<std::filesystem::path, std::string> { return folder; };
  }

  // The pool is taken from the slot and not from init_database, so a success here also shows that
  // the state was stored.
  std::expected<Pool, std::string> start(DatabaseSlot& slot) {
    auto started = init_database(resolver(), slot);
    if (!started) {
      return std::unexpected(started.error());
    }
    return slot.pool();
  }

  // The folder has to be made first, because an ofstream on a path in a missing folder fails
  // without a word. The temporary stream closes at the end of its statement, so the content is on
  // disk before the database is opened.
  void write_file(const std::string& content) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "vexorant.db") << content;
  }

  TempDir dir_;
};

// One line per column: name, type, NOT NULL, default, primary key.
std::vector<std::string> table_layout(const Pool& pool, const std::string& table) {
  // In SQL, joining text with NULL gives NULL, so without ifnull a column that has no default
  // would lose its whole line. A default is shown as its SQL expression, quotes included:
  // source_type reads "source_type TEXT 1 'media' 0". The name notnull is quoted because it is
  // also an SQL keyword.
  return column_texts(pool,
                      "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                      "ifnull(dflt_value, '-') || ' ' || pk FROM pragma_table_info('" +
                          table + "') ORDER BY cid");
}

TEST_F(InitDatabaseTest, AFirstStartCreatesTheFolderTheFileAndTheSchema) {
  DatabaseSlot slot;
  auto pool = start(slot);
  ASSERT_TRUE(pool.has_value()) << pool.error();

  struct stat info {};
  ASSERT_EQ(::stat(data_dir().c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "vexorant.db"));
  EXPECT_EQ(slot.data_dir().value(), data_dir());
  // The database and the journal files SQLite makes beside it while it is open are the
  // user's alone, whatever the umask.
  for (const char* file : {"vexorant.db", "vexorant.db-wal", "vexorant.db-shm"}) {
    // This has to run while the pool is open: SQLite normally removes the -wal and -shm files when
    // the last connection closes.
    ASSERT_EQ(::stat((data_dir() / file).c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }

  // Ordering by rowid gives the order of creation, so the list also pins the order in which the
  // schema makes its tables.
  EXPECT_EQ(column_texts(*pool, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            (std::vector<std::string>{"preferences", "ai_task_groups", "ai_subtasks", "ai_glossary_terms",
                                      "ai_speaker_profiles"}));
  // The key column shows 0 for NOT NULL although it is the primary key, because SQLite does not
  // imply NOT NULL for a TEXT primary key.
  EXPECT_EQ(table_layout(*pool, "preferences"),
            (std::vector<std::string>{"key TEXT 0 - 1", "value TEXT 1 - 0", "updated_at INTEGER 1 - 0"}));
  EXPECT_EQ(table_layout(*pool, "ai_task_groups"),
            (std::vector<std::string>{"id TEXT 0 - 1", "source_file TEXT 1 - 0", "source_type TEXT 1 'media' 0",
                                      "status TEXT 1 'queued' 0", "metadata TEXT 0 - 0", "created_at INTEGER 1 - 0",
                                      "updated_at INTEGER 1 - 0", "completed_at INTEGER 0 - 0"}));
  EXPECT_EQ(
      table_layout(*pool, "ai_subtasks"),
      (std::vector<std::string>{"id TEXT 0 - 1", "group_id TEXT 1 - 0", "task_type TEXT 1 - 0",
                                "status TEXT 1 'pending' 0", "depends_on TEXT 0 - 0", "input TEXT 0 - 0",
                                "output TEXT 0 - 0", "options TEXT 0 - 0", "error TEXT 0 - 0", "phase TEXT 0 - 0",
                                "created_at INTEGER 1 - 0", "started_at INTEGER 0 - 0", "completed_at INTEGER 0 - 0"}));
  EXPECT_EQ(table_layout(*pool, "ai_glossary_terms"),
            (std::vector<std::string>{"id TEXT 0 - 1", "task_group_id TEXT 1 - 0", "term TEXT 1 - 0",
                                      "translation TEXT 0 - 0", "keep_original INTEGER 1 0 0", "notes TEXT 0 - 0",
                                      "created_at INTEGER 1 - 0"}));
  EXPECT_EQ(table_layout(*pool, "ai_speaker_profiles"),
            (std::vector<std::string>{"id TEXT 0 - 1", "task_group_id TEXT 1 - 0", "speaker_id TEXT 1 - 0",
                                      "voice_description TEXT 0 - 0", "role TEXT 0 - 0", "gender TEXT 0 - 0",
                                      "name TEXT 0 - 0", "created_at INTEGER 1 - 0"}));
  // Joins each table with its own foreign keys. Tables without one give no row, which is why
  // preferences and ai_task_groups are missing from the expected list.
  EXPECT_EQ(column_texts(*pool,
                         "SELECT m.name || ': ' || f.\"from\" || ' -> ' || f.\"table\" || '(' || "
                         "f.\"to\" || ') ' || f.on_delete FROM sqlite_master m, "
                         "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.rowid"),
            (std::vector<std::string>{"ai_subtasks: group_id -> ai_task_groups(id) CASCADE",
                                      "ai_glossary_terms: task_group_id -> ai_task_groups(id) CASCADE",
                                      "ai_speaker_profiles: task_group_id -> ai_task_groups(id) CASCADE"}));
  // SQLite keeps the statement's text, less its "IF NOT EXISTS".
  EXPECT_EQ(column_texts(*pool,
                         "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                         "ORDER BY rowid"),
            (std::vector<std::string>{"CREATE INDEX idx_ai_task_groups_status ON ai_task_groups(status)",
                                      "CREATE INDEX idx_ai_task_groups_created_at ON ai_task_groups(created_at DESC)",
                                      "CREATE INDEX idx_ai_subtasks_group_id ON ai_subtasks(group_id)",
                                      "CREATE INDEX idx_ai_subtasks_status ON ai_subtasks(status)",
                                      "CREATE INDEX idx_glossary_task_group ON ai_glossary_terms(task_group_id)",
                                      "CREATE INDEX idx_speakers_task_group ON ai_speaker_profiles(task_group_id)"}));
  EXPECT_EQ(single_text(*pool, "PRAGMA journal_mode"), "wal");
}

TEST_F(InitDatabaseTest, TheLogNamesTheFileButNeverItsPath) {
  DatabaseSlot slot;
  ASSERT_TRUE(start(slot).has_value());
  // The full list is compared, so a new, missing or reordered line under this log target fails the
  // test.
  EXPECT_EQ(
      LogCapture::instance().lines("vexorant_lib::database"),
      (std::vector<std::string>{"INFO [DB:Init] Starting database initialization...",
                                "INFO [DB:Init] Initializing database: vexorant.db",
                                "INFO [DB:Init] Database path: [PATH]", "INFO [DB:Init] Initializing current schema...",
                                "INFO [DB:Init] Database initialization completed successfully",
                                "INFO [DB:Init] Database instance stored in global state"}));
  // Looks through the records of all targets, not only the database's. The temporary folder is a
  // prefix of the data folder, so a logged path to anything below it would be found.
  for (const auto& record : LogCapture::instance().records()) {
    EXPECT_EQ(record.message.find(dir_.path().string()), std::string::npos) << record.message;
  }
}

TEST_F(InitDatabaseTest, ASecondStartKeepsTheSchemaAndTheRows) {
  // The indexes SQLite makes by itself for TEXT primary keys have no SQL text; ifnull keeps their
  // type and name in the dump.
  const std::string dump_sql = "SELECT type || ' ' || name || ' ' || ifnull(sql, '-') FROM sqlite_master ORDER BY name";
  std::vector<std::string> schema_before;
  {
    // The block ends the first slot and its pool, so the second start opens the file afresh.
    DatabaseSlot slot;
    auto pool = start(slot);
    ASSERT_TRUE(pool.has_value());
    // source_type and status are left out so that the column defaults fill them in; the row is
    // expected below as "g1 media queued".
    ASSERT_TRUE(pool->run([](Connection& c) {
      return c.execute(
          "INSERT INTO ai_task_groups (id, source_file, created_at, updated_at) "
          "VALUES ('g1', '/media/a.mp4', 1, 1)");
    }));
    schema_before = column_texts(*pool, dump_sql);
  }
  DatabaseSlot slot;
  auto pool = start(slot);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  EXPECT_EQ(column_texts(*pool, dump_sql), schema_before);
  EXPECT_EQ(column_texts(*pool, "SELECT id || ' ' || source_type || ' ' || status FROM ai_task_groups"),
            (std::vector<std::string>{"g1 media queued"}));
}

TEST_F(InitDatabaseTest, DeletingAGroupDeletesEverythingThatBelongsToIt) {
  DatabaseSlot slot;
  auto pool = start(slot);
  ASSERT_TRUE(pool.has_value());
  // The groups come first because the foreign keys are already enforced for the rows that refer to
  // them. The second group and its subtask s2 are there to show that the delete leaves other
  // groups alone.
  for (const char* sql : {
           "INSERT INTO ai_task_groups (id, source_file, created_at, updated_at) VALUES ('g1', 'a', 1, 1)",
           "INSERT INTO ai_task_groups (id, source_file, created_at, updated_at) VALUES ('g2', 'b', 1, 1)",
           "INSERT INTO ai_subtasks (id, group_id, task_type, created_at) VALUES ('s1', 'g1', 'transcribe', 1)",
           "INSERT INTO ai_subtasks (id, group_id, task_type, created_at) VALUES ('s2', 'g2', 'transcribe', 1)",
           "INSERT INTO ai_glossary_terms (id, task_group_id, term, created_at) VALUES ('t1', 'g1', 'x', 1)",
           "INSERT INTO ai_speaker_profiles (id, task_group_id, speaker_id, created_at) VALUES ('p1', 'g1', 'A', 1)",
       }) {
    ASSERT_TRUE(pool->run([&](Connection& c) { return c.execute(sql); })) << sql;
  }
  // Every pooled connection enforces the foreign keys, whichever one runs the delete.
  std::vector<PooledConnection> held;
  // Holding five at once guarantees five different connections. SQLite switches foreign keys on
  // per connection, so one that missed the setting would delete the group and leave its rows
  // behind.
  for (int i = 0; i < 5; ++i) {
    held.push_back(std::move(pool->acquire().value()));
  }
  // The count is 1 for the group itself; rows removed by the cascade are not included.
  EXPECT_EQ(held.back()->execute("DELETE FROM ai_task_groups WHERE id = ?", "g1").value(), 1);
  // The reads go through a connection that is already held. Asking the pool would wait for a free
  // one and time out, as all five are taken.
  EXPECT_EQ(column_texts(*held.front(), "SELECT id FROM ai_subtasks"), (std::vector<std::string>{"s2"}));
  EXPECT_EQ(single_text(*held.front(), "SELECT count(*) FROM ai_glossary_terms"), "0");
  EXPECT_EQ(single_text(*held.front(), "SELECT count(*) FROM ai_speaker_profiles"), "0");
  // And a subtask cannot point at a group that does not exist.
  EXPECT_FALSE(
      held[2]->execute("INSERT INTO ai_subtasks (id, group_id, task_type, created_at) "
                       "VALUES ('s3', 'none', 'transcribe', 1)"));
}

TEST_F(InitDatabaseTest, AnOlderLayoutIsLeftAsItIs) {
  {
    std::filesystem::create_directories(data_dir());
    // Opened directly and not through init_database, so the file holds only the two tables made
    // here. The connection closes with the block, before the start below.
    auto old = Connection::open(data_dir() / "vexorant.db");
    ASSERT_TRUE(old.has_value());
    ASSERT_TRUE(
        old->execute("CREATE TABLE ai_task_groups (id TEXT PRIMARY KEY, source_file TEXT "
                     "NOT NULL, source_type TEXT NOT NULL DEFAULT 'media', status TEXT NOT "
                     "NULL DEFAULT 'queued', metadata TEXT, created_at INTEGER NOT NULL, "
                     "updated_at INTEGER NOT NULL, completed_at INTEGER)"));
    ASSERT_TRUE(
        old->execute("CREATE TABLE ai_subtasks (id TEXT PRIMARY KEY, group_id TEXT NOT "
                     "NULL, task_type TEXT NOT NULL, status TEXT NOT NULL DEFAULT "
                     "'pending', created_at INTEGER NOT NULL)"));
  }
  DatabaseSlot slot;
  auto pool = start(slot);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  // The start succeeds, yet the existing table keeps its five columns: nothing is added to a table
  // that is already there.
  EXPECT_EQ(column_texts(*pool, "SELECT name FROM pragma_table_info('ai_subtasks')"),
            (std::vector<std::string>{"id", "group_id", "task_type", "status", "created_at"}));
  // The table has no rows, but the statement still fails, because SQLite looks up column names
  // when it prepares a statement.
  auto uses_phase = pool->run([](Connection& c) { return c.execute("UPDATE ai_subtasks SET phase = NULL"); });
  ASSERT_FALSE(uses_phase.has_value());
  EXPECT_EQ(uses_phase.error(), "no such column: phase (code 1)");
}

// One way for a start to fail. Each case below sets just one of the three conditions, so the error
// can only come from that one.
struct StartFailure {
  std::string name;
  std::string file_content;  // written as "vexorant.db"; empty: none
  bool data_dir_is_a_file = false;
  bool resolver_fails = false;
  std::string error;
  TEST_CASE_PRINTS_NAME(StartFailure)
};

// The base already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class InitDatabaseFailureTest : public InitDatabaseTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(InitDatabaseFailureTest, NothingIsStoredAndTheErrorComesBackUnchanged) {
  const StartFailure& c = GetParam();
  DataDirResolver resolve = resolver();
  if (!c.file_content.empty()) {
    write_file(c.file_content);
  }
  if (c.data_dir_is_a_file) {
    // Only the parent is created, which leaves the data folder's own name free to be taken by a
    // plain file.
    std::filesystem::create_directories(data_dir().parent_path());
    std::ofstream(data_dir()) << "in the way";
  }
  if (c.resolver_fails) {
    resolve = []() -> std::expected<std::filesystem::path, std::string> {
      return std::unexpected(std::string("could not find the home folder: HOME is not set"));
    };
  }
  DatabaseSlot slot;
  bool before_store_ran = false;
  // The callback must run only when the database is ready to be stored, so the flag has to stay
  // false for each of the failures.
  auto started = init_database(resolve, slot, [&](const Pool&) { before_store_ran = true; });
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), c.error);
  EXPECT_FALSE(before_store_ran);
  // error() may be read directly because nothing was stored; both accessors have to give the same
  // answer.
  EXPECT_EQ(slot.pool().error(), "Database not initialized");
  EXPECT_EQ(slot.data_dir().error(), "Database not initialized");
}

// The 8192 '#' characters stand where SQLite expects its file header, which gives code 26. The
// content cannot be empty, since SQLite takes an empty file as a new database, and in this struct
// an empty string means that no file is written.
INSTANTIATE_TEST_SUITE_P(Starts, InitDatabaseFailureTest,
                         ::testing::Values(StartFailure{"NotADatabase", std::string(8192, '#'), false, false,
                                                        "file is not a database (code 26)"},
                                           StartFailure{"FolderCannotBeCreated", "", true, false,
                                                        "could not create the data folder: Not a directory"},
                                           StartFailure{"NoDataFolder", "", false, true,
                                                        "could not find the home folder: HOME is not set"}),
                         test_support::CaseName{});

// The first two checks read the state shared by the whole process, so they hold only as long as no
// test in this program stores one there. The rest uses a slot of its own and goes from empty to
// filled.
TEST(DatabaseSlotTest, AccessorsAnswerNotInitializedUntilAStateIsStored) {
  // Nothing in this test program starts the process's own database.
  EXPECT_EQ(get_db_pool().error(), "Database not initialized");
  EXPECT_EQ(get_data_dir().error(), "Database not initialized");

  // Declared first so that it is destroyed last, after the slot and the pool that have files open
  // in it.
  TempDir dir;
  DatabaseSlot slot;
  EXPECT_EQ(slot.pool().error(), "Database not initialized");
  auto pool = open_database_pool(dir.path());
  ASSERT_TRUE(pool.has_value()) << pool.error();
  slot.store(DatabaseState{dir.path(), *pool});
  EXPECT_EQ(slot.data_dir().value(), dir.path());
  auto stored = slot.pool();
  ASSERT_TRUE(stored.has_value());
  // A count of 0 also proves that the table exists, since a missing table would give an error and
  // not a number.
  EXPECT_EQ(single_text(*stored, "SELECT count(*) FROM ai_subtasks"), "0");
}

}  // namespace
}  // namespace vexorant::database
