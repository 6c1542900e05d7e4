// A real run context on a real application for the transcription tests: the events the
// page would receive, and the cancel signal the task executor would send.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "runtime/cancel_signal.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::transcription_core::testing {

struct SentEvent {
  std::string name;
  nlohmann::json payload;
};

class RunContextFixture {
 public:
  RunContextFixture() {
    app_->events().listen([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, nlohmann::json::parse(payload)});
    });
    model::SubTask subtask;
    subtask.id = "5ab7c0de-0000-4000-8000-000000000001";
    subtask.group_id = "group-7";
    context_ = std::make_unique<subtask_run::SubtaskRunContext>(app_, subtask, cancel_.second, std::nullopt);
  }
  ~RunContextFixture() {
    context_.reset();
    app_->shutdown();
  }

  subtask_run::SubtaskRunContext& context() { return *context_; }
  void cancel() { cancel_.first.send(); }

  std::vector<SentEvent> events() {
    app_->events().flush();
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The "ai-subtask:progress" payloads, as (phase, message, progress, steps) texts.
  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    for (auto& event : events()) {
      if (event.name == "ai-subtask:progress") out.push_back(event.payload);
    }
    return out;
  }

 private:
  shell::AppHandle app_ = std::make_shared<shell::App>("app.vexorant.test");
  std::pair<runtime::CancelSender, runtime::CancelReceiver> cancel_ = runtime::cancel_channel();
  std::unique_ptr<subtask_run::SubtaskRunContext> context_;
  std::mutex mutex_;
  std::vector<SentEvent> events_;
};

}  // namespace vexorant::commands::transcription_core::testing
