// A task store on a fresh database file for the tests: the pool with the real schema, an
// application handle whose events are recorded, a manual clock, and small SQL helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/subtask_queries.hpp"
#include "commands/ai_subtitles/store/task_manager.hpp"
#include "database/init_database.hpp"
#include "runtime/clock.hpp"
#include "shell/app.hpp"
#include "support/database_rows.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class TaskStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = database::open_database_pool(dir_.path());
    ASSERT_TRUE(pool.has_value()) << pool.error();
    pool_.emplace(std::move(*pool));
    app_->events().listen([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({name, nlohmann::json::parse(payload)});
    });
  }
  void TearDown() override { app_->shutdown(); }

  TaskManager manager() const { return TaskManager{app_, *pool_, &clock_}; }
  TaskManager silent_manager() const { return TaskManager{nullptr, *pool_, &clock_}; }
  const database::Pool& pool() const { return *pool_; }

  // The events delivered so far.
  std::vector<RecordedEvent> events() {
    app_->events().flush();
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : events()) names.push_back(event.name);
    return names;
  }
  void clear_events() {
    app_->events().flush();
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }

  std::int64_t now() const { return manager().now(); }
  void advance(std::chrono::seconds by) { clock_.advance(by); }

  void exec(std::string_view sql) {
    auto done = pool_->run([&](database::Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  void insert_group(std::string_view id, std::string_view status = "queued") {
    exec(
        fmt::format("INSERT INTO ai_task_groups (id, source_file, source_type, status, created_at, updated_at) "
                    "VALUES ('{}', '/media/a.mp4', 'media', '{}', 1, 1)",
                    id, status));
  }
  void insert_subtask(std::string_view id, std::string_view group_id, std::string_view status,
                      std::int64_t created_at = 1, std::string_view task_type = "transcribe") {
    exec(
        fmt::format("INSERT INTO ai_subtasks (id, group_id, task_type, status, created_at) "
                    "VALUES ('{}', '{}', '{}', '{}', {})",
                    id, group_id, task_type, status, created_at));
  }
  // A burn-in subtask `id` of the group `group_id`, both in `status`, over a one-second clip
  // and its subtitles made in `folder`: the subtask as read back from its row, or none
  // (with a test failure) when it cannot be made.
  std::optional<model::SubTask> insert_burn_in(const std::filesystem::path& folder, std::string_view group_id,
                                               std::string_view id, std::string_view status) {
    std::filesystem::create_directory(folder);
    const std::filesystem::path video = folder / "clip.mp4";
    const std::filesystem::path subtitle = folder / "clip.srt";
    test_support::make_media(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264", video.string()});
    std::ofstream(subtitle) << "1\n00:00:00,000 --> 00:00:00,900\nHello\n";
    insert_group(group_id, status);
    insert_subtask(id, group_id, status, 1, "burn_in");
    exec(fmt::format(
        "UPDATE ai_subtasks SET input = '{}', options = '{}' WHERE id = '{}'",
        nlohmann::json{{"type", "subtitle_burn"}, {"video_path", video.string()}, {"subtitle_path", subtitle.string()}}
            .dump(),
        R"({"type":"burn_in","style":{"font_family":"DejaVu Sans"}})", id));
    auto row = read_subtask_row_by_id(*pool_, std::string(id));
    if (!row || !*row) {
      ADD_FAILURE() << "the burn-in subtask " << id << " was not stored";
      return std::nullopt;
    }
    auto subtask = sub_task_from_row(std::move(**row));
    if (!subtask) {
      ADD_FAILURE() << subtask.error();
      return std::nullopt;
    }
    return std::move(*subtask);
  }

  // A trigger that makes the statements it watches fail.
  void fail_on(std::string_view name, std::string_view when) {
    exec(fmt::format("CREATE TRIGGER {} {} BEGIN SELECT RAISE(ABORT, 'injected failure'); END", name, when));
  }

  // The first column of every row, integers in decimal and NULL as "NULL".
  std::vector<std::string> texts(std::string_view sql) { return test_support::column_texts(*pool_, sql); }
  std::string text(std::string_view sql) { return test_support::single_text(*pool_, sql); }

  test_support::TempDir dir_;
  runtime::ManualClock clock_;
  std::mutex events_mutex_;
  std::vector<RecordedEvent> events_;
  shell::AppHandle app_ = std::make_shared<shell::App>("app.vexorant.test");
  std::optional<database::Pool> pool_;
};

}  // namespace vexorant::commands::ai_subtitles::testing
