// A subtask that works from a user's subtitle file (a translation, a transcript), run on a
// fresh task store against the loopback Gemini: its group and its row "processing", a
// media folder for the input and the outputs, and the lines its log target wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "model/task_group.hpp"
#include "runtime/cancel_signal.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::ai_subtitles::testing {

class SubtitleSubtaskTest : public TaskStoreTest {
 protected:
  // The subtask row `subtask_id` of type `task_type` in group "g-1"; `log_target` is
  // where the run logs.
  SubtitleSubtaskTest(std::string subtask_id, model::SubTaskType task_type, std::string task_type_name,
                      std::string log_target)
      : subtask_id_(std::move(subtask_id)),
        task_type_(task_type),
        task_type_name_(std::move(task_type_name)),
        log_target_(std::move(log_target)) {}

  void SetUp() override {
    TaskStoreTest::SetUp();
    model_.start(dir_.path(), pool());
    insert_group("g-1");
    insert_subtask(subtask_id_, "g-1", "processing", 1, task_type_name_);
    folder_ = dir_.path() / "media";
    std::filesystem::create_directory(folder_);
  }

  model::SubTask subtask(const std::filesystem::path& input, std::optional<model::SubTaskOptions> options) const {
    model::SubTask s;
    s.id = subtask_id_;
    s.group_id = "g-1";
    s.task_type = task_type_;
    s.input = model::SubtitleInput{std::nullopt, input.string(), model::UserProvided{}};
    s.options = std::move(options);
    return s;
  }
  std::filesystem::path write(const std::string& name, const std::string& content) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  bool logged(const std::string& line) const {
    const auto lines = test_support::LogCapture::instance().lines(log_target_);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  GeminiModelFixture model_;
  runtime::CancelReceiver cancel_;
  std::filesystem::path folder_;

 private:
  std::string subtask_id_;
  model::SubTaskType task_type_;
  std::string task_type_name_;
  std::string log_target_;
};

}  // namespace vexorant::commands::ai_subtitles::testing
