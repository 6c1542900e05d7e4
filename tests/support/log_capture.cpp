// Capture of the process-wide logger's records.
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "logger/global_logger.hpp"
#include "logger/logger.hpp"

namespace vexorant::test_support {

LogCapture& LogCapture::instance() {
  // Never destroyed: the installed logger's page sink points here until the process ends.
  static auto* const capture = new LogCapture();
  return *capture;
}

LogCapture::LogCapture() {
  logger::LoggerOptions options;
  options.log_dir = log_dir_->path();
  options.console = nullptr;
  if (auto filter = logger::Filter::parse("debug")) {
    options.filter = *filter;
  }
  auto opened = logger::Logger::open(std::move(options));
  if (!opened) {
    ADD_FAILURE() << "cannot start logging: " << opened.error();
    return;
  }
  (*opened)->set_page_emitter([this](const logger::UiLogRecord& record) { add(record); });
  if (!logger::install_logger(*opened)) {
    ADD_FAILURE() << "another logger is already installed";
  }
  // The open log file goes with the folder; a line written after that is lost, unseen.
  std::atexit([] { instance().log_dir_.reset(); });
}

void LogCapture::add(const logger::UiLogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<logger::UiLogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::lines(std::string_view target) const {
  std::vector<std::string> lines;
  for (const auto& record : records()) {
    if (record.target == target) {
      lines.push_back(record.level + " " + record.message);
    }
  }
  return lines;
}

}  // namespace vexorant::test_support
