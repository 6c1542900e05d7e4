// What the burn-in run tests share: a real run context on a real application handle whose
// progress events are recorded, a private system temporary folder (so that leftover overlay
// folders can be counted), a folder for the test's files, and a task database in the
// process's database slot for the tests that read task groups and subtasks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "database/pool.hpp"
#include "model/task_group.hpp"
#include "runtime/cancel_signal.hpp"
#include "shell/app.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn::testing {

class BurnRunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& dir() const { return files_.path(); }

  // The run context of `subtask` (a burn-in subtask of group "group-1" unless given),
  // made on first use.
  subtask_run::SubtaskRunContext& context();
  void use_subtask(model::SubTask subtask) { subtask_ = std::move(subtask); }
  // Signals a cancellation of the group to the context.
  void cancel();

  // The "ai-subtask:progress" payloads so far.
  std::vector<nlohmann::json> progress_events();
  // Their progress values and phases, in order.
  std::vector<double> progress_values();
  std::vector<std::string> phases();
  // How many overlay folders are in the private temporary folder.
  std::size_t overlay_folders_left() const;

  // A fresh database in the process's slot; `exec` runs SQL on it.
  void open_database();
  void exec(const std::string& sql);

  shell::AppHandle app_ = std::make_shared<shell::App>("app.vexorant.test");

 private:
  test_support::TempDir files_;
  test_support::TempDir temp_root_;
  test_support::TempDir data_dir_;
  std::optional<std::string> saved_tmpdir_;
  std::pair<runtime::CancelSender, runtime::CancelReceiver> cancel_ = runtime::cancel_channel();
  model::SubTask subtask_;
  std::unique_ptr<subtask_run::SubtaskRunContext> context_;
  std::optional<database::Pool> pool_;
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

// The progress value of a report as the page receives it.
inline double sent(float progress) { return static_cast<double>(progress); }

}  // namespace vexorant::commands::subtitle_burn::testing
