// The lines logged through the process-wide logger during a test. The first use installs
// that logger with a debug filter, no console and a private log folder, and keeps every
// record that reaches its page sink.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/ui_log_record.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::test_support {

class LogCapture {
 public:
  static LogCapture& instance();

  void clear();
  std::vector<logger::UiLogRecord> records() const;
  // The records of one target, as "LEVEL message".
  std::vector<std::string> lines(std::string_view target) const;

 private:
  LogCapture();
  void add(const logger::UiLogRecord& record);

  // Removed when the process exits, though the capture itself never goes.
  std::unique_ptr<TempDir> log_dir_ = std::make_unique<TempDir>();
  mutable std::mutex mutex_;
  std::vector<logger::UiLogRecord> records_;
};

}  // namespace vexorant::test_support
