// A stand-in for the desktop's opener service: it records what it was asked to open and
// answers with a failure chosen by the test, or success.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/opener.hpp"

namespace vexorant::commands::system {

class RecordingOpener final : public shell::Opener {
 public:
  // One request, as "open_path <path>", "open_url <link>" or "reveal <path>".
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void fail_with(std::optional<shell::OpenerError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }

  shell::OpenerResult open_path(const std::filesystem::path& path) override {
    return record("open_path " + path.string());
  }
  shell::OpenerResult open_url(std::string_view url) override { return record("open_url " + std::string(url)); }
  shell::OpenerResult reveal_item_in_dir(const std::filesystem::path& path) override {
    return record("reveal " + path.string());
  }

 private:
  shell::OpenerResult record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::optional<shell::OpenerError> failure_;
};

}  // namespace vexorant::commands::system
