// The shared fixture of the burn-in run tests.
#include "burn_run_fixture.hpp"

#include <cstdlib>

#include "burn_test_files.hpp"
#include "commands/subtitle_burn/burn_overlay.hpp"
#include "database/database_state.hpp"
#include "database/init_database.hpp"

namespace vexorant::commands::subtitle_burn::testing {

// Points TMPDIR at a private folder, collects progress events and hands out one lazily made run
// context, then restores the environment. Progress passes from the application's events through
// the listener into events_, guarded by mutex_, and progress_values() and phases() read it back
// through progress_events(). Database tests call open_database() before exec(), which needs the
// pool stored there.
void BurnRunTest::SetUp() {
  if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
  ::setenv("TMPDIR", temp_root_.path().c_str(), 1);
  subtask_.id = "0123456789abcdef";
  subtask_.group_id = "group-1";
  subtask_.task_type = model::SubTaskType::burn_in;
  subtask_.status = model::SubTaskStatus::processing;
  app_->events().listen([this](const std::string& name, const std::string& payload) {
    if (name != subtask_run::subtask_progress_event) return;
    std::lock_guard lock(mutex_);
    events_.push_back(nlohmann::json::parse(payload));
  });
  clear_burn_log();
}

void BurnRunTest::TearDown() {
  // The context was built with app_, so it goes before the application is shut down.
  context_.reset();
  app_->shutdown();
  // An empty optional means TMPDIR was unset before the test, which is restored differently from a
  // variable set to an empty string.
  if (saved_tmpdir_) {
    ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

subtask_run::SubtaskRunContext& BurnRunTest::context() {
  if (!context_) {
    context_ = std::make_unique<subtask_run::SubtaskRunContext>(app_, subtask_, cancel_.second, std::nullopt);
  }
  return *context_;
}

void BurnRunTest::cancel() {
  // Makes the context first, so that it exists when the signal is sent.
  context();
  cancel_.first.send();
}

std::vector<nlohmann::json> BurnRunTest::progress_events() {
  // Flushing comes before locking because the listener takes the same mutex; a flush waiting for
  // it under the lock would hang.
  app_->events().flush();
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<double> BurnRunTest::progress_values() {
  std::vector<double> values;
  for (const nlohmann::json& event : progress_events()) values.push_back(event.at("progress").get<double>());
  return values;
}

std::vector<std::string> BurnRunTest::phases() {
  std::vector<std::string> names;
  for (const nlohmann::json& event : progress_events()) {
    std::string phase = event.at("phase").get<std::string>();
    // Only consecutive repeats collapse: rendering, rendering, verifying gives two names, while a
    // phase that came back later would be listed again.
    if (names.empty() || names.back() != phase) names.push_back(std::move(phase));
  }
  return names;
}

std::size_t BurnRunTest::overlay_folders_left() const {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_root_.path())) {
    if (entry.path().filename().string().starts_with(burn_overlay_folder_prefix)) ++count;
  }
  return count;
}

void BurnRunTest::open_database() {
  auto pool = database::open_database_pool(data_dir_.path());
  ASSERT_TRUE(pool.has_value()) << pool.error();
  pool_.emplace(*pool);
  database::global_database_slot().store(database::DatabaseState{data_dir_.path(), *pool});
}

void BurnRunTest::exec(const std::string& sql) {
  ASSERT_TRUE(pool_.has_value());
  auto done = pool_->run([&](database::Connection& connection) { return connection.execute(sql); });
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
}

}  // namespace vexorant::commands::subtitle_burn::testing
