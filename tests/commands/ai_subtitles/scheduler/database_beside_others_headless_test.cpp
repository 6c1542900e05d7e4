// The database as other processes meet it: a database browser or backup tool that opens and
// closes the file every few milliseconds, or a second Vexorant on the same data folder,
// while groups are created and run through `vexorant --headless`. When the program drops
// its own file locks, the next outside connection to close finds no lock, checkpoints and
// deletes the WAL that the program still writes into, and what the program reported as
// stored_pairs is gone. After a SIGKILL every group and subtask that was reported must be in the
// file as reported.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/gemini_stream_fake.hpp"
#include "support/case_names.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using fakes::GeminiStreamFake;

constexpr std::string_view kBesideGeminiKey = "AIza-beside-others";
constexpr int kGroupsPerProgram = 12;

// Opens the file read-write, reads, and closes, over and over: the last connection of a
// process to close checkpoints the WAL and deletes it when it can take the file's
// exclusive lock.
class OutsideReader {
 public:
  explicit OutsideReader(fs::path file)
      : thread_([this, file = std::move(file)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
              sqlite3_busy_timeout(db, 5);
              sqlite3_exec(db, "SELECT count(*) FROM ai_task_groups", nullptr, nullptr, nullptr);
              opened_.fetch_add(1);
            }
            sqlite3_close(db);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
          }
        }) {}
  int opened() const { return opened_.load(); }

 private:
  std::atomic<int> opened_{0};
  std::jthread thread_;  // last: it stops before the count goes
};

// One column of every row of `sql`, read in a fresh connection of this process.
std::map<std::string, std::string> stored_pairs(const fs::path& file, const char* sql) {
  std::map<std::string, std::string> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    out[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

std::string integrity(const fs::path& file) {
  auto rows = stored_pairs(file, "SELECT 'check', group_concat(integrity_check) FROM pragma_integrity_check");
  return rows["check"];
}

struct SharingCase {
  const char* name;
  int programs;
  TEST_CASE_PRINTS_NAME(SharingCase)
};

class DatabaseBesideOthersTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(DatabaseBesideOthersTest, EveryReportedRowSurvivesAKill) {
  test_support::TempDir home;
  const int programs = GetParam().programs;
  GeminiStreamFake gemini{std::string(kBesideGeminiKey)};
  ASSERT_TRUE(gemini.started());
  // Either program may run any group (both schedulers read the one table), so every
  // request may come from either.
  std::vector<fakes::Reply> answers;
  for (int i = 0; i < 2 * programs * kGroupsPerProgram; ++i) {
    answers.push_back(fakes::Reply::event_stream({fakes::Piece{GeminiStreamFake::event(
        GeminiStreamFake::chunk(R"([{"start": 0, "end": 0.5, "text": "翻译"}])", "STOP"))}}));
  }
  gemini.script("gemini-2.5-flash-lite", std::move(answers));

  std::vector<std::unique_ptr<test_support::ProviderSession>> apps;
  for (int p = 0; p < programs; ++p) {
    auto app = std::make_unique<test_support::ProviderSession>(
        VEXORANT_BINARY, home.path(),
        std::vector<test_support::ProviderAt>{test_support::provider_at("gemini", gemini, kBesideGeminiKey)});
    ASSERT_TRUE(app->ready());
    apps.push_back(std::move(app));
  }
  const fs::path database = home.path() / "app.vexorant.desktop" / "vexorant.db";
  ASSERT_TRUE(fs::exists(database));
  auto reader = std::make_unique<OutsideReader>(database);

  // What the programs said: group id -> status, subtask id -> status.
  std::map<std::string, std::string> reported_groups;
  std::map<std::string, std::string> reported_subtasks;
  std::vector<std::pair<test_support::HeadlessSession*, std::string>> runs;
  for (int i = 0; i < kGroupsPerProgram; ++i) {
    for (int p = 0; p < programs; ++p) {
      const fs::path input = home.path() / fmt::format("clip-{}-{}.srt", p, i);
      std::ofstream(input) << "1\n00:00:00,000 --> 00:00:00,500\nhello\n";
      const nlohmann::json request = {
          {"source_file", input.string()},
          {"source_type", "subtitle"},
          {"subtasks",
           {{{"task_type", "translate"},
             {"input", {{"type", "subtitle"}, {"srt_path", input.string()}, {"source", {{"from", "user"}}}}},
             {"options", {{"type", "translate"}, {"target_language", "zh"}, {"output_formats", {"srt"}}}}}}}};
      const nlohmann::json created = apps[p]->call("create_ai_task_group", {{"req", request}});
      ASSERT_EQ(created.value("ok", false), true) << created.dump();
      ASSERT_EQ(created["value"].value("success", false), true) << created.dump();
      const nlohmann::json& data = created["value"]["data"];
      reported_groups[data["group"]["id"]] = data["group"]["status"];
      for (const auto& subtask : data["subtasks"]) reported_subtasks[subtask["id"]] = subtask["status"];
      runs.emplace_back(apps[p].get(), data["group"]["id"]);
      ASSERT_EQ(apps[p]->call("start_ai_scheduler").value("ok", false), true);
    }
  }
  for (const auto& [app, group_id] : runs) {
    const nlohmann::json group = app->call_until_group_status(group_id, {"completed"});
    const nlohmann::json& data = group["value"]["data"];
    ASSERT_EQ(data["group"]["status"], "completed") << group.dump();
    reported_groups[group_id] = data["group"]["status"];
    for (const auto& subtask : data["subtasks"]) reported_subtasks[subtask["id"]] = subtask["status"];
  }
  for (auto& app : apps) EXPECT_EQ(app->kill(), 128 + SIGKILL);
  EXPECT_GT(reader->opened(), 0);
  reader.reset();

  EXPECT_EQ(integrity(database), "ok");
  EXPECT_EQ(stored_pairs(database, "SELECT id, status FROM ai_task_groups"), reported_groups);
  EXPECT_EQ(stored_pairs(database, "SELECT id, status FROM ai_subtasks"), reported_subtasks);
}

INSTANTIATE_TEST_SUITE_P(Sharing, DatabaseBesideOthersTest,
                         ::testing::Values(SharingCase{"AnOutsideReaderOpensAndClosesTheFile", 1},
                                           SharingCase{"TwoProgramsShareOneDataFolder", 2}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
