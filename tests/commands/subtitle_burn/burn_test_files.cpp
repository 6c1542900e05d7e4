// Test files of the burn-in tests.
#include "burn_test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/subtitle_burn/log_target.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::subtitle_burn::testing {

// Writes test files in binary mode, so that CRLF endings and bytes that are not UTF-8 reach the
// reader unchanged, and gives access to the shared log capture, of which burn_log returns only the
// burn-in target's lines.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_TRUE(out.good()) << path;
  return path;
}

std::vector<std::string> burn_log() { return test_support::LogCapture::instance().lines(log_target); }

void clear_burn_log() { test_support::LogCapture::instance().clear(); }

}  // namespace vexorant::commands::subtitle_burn::testing
