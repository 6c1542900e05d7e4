// Helpers shared by the database tests: a temporary folder, a capture of the log lines
// this process writes, and small queries for checking what is stored.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.hpp"
#include "logger/ui_log_record.hpp"

namespace vexorant::database::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The lines logged through the process-wide logger, which the first use installs with
// the default filter (info) and without a console.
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

  mutable std::mutex mutex_;
  std::vector<logger::UiLogRecord> records_;
};

// A pool on `file` with a short acquire wait, so that a test of a full pool ends quickly.
std::expected<Pool, std::string> open_pool(const std::filesystem::path& file,
                                           PoolOptions options = {});

// The first column of every row of `sql` as text (integers in decimal, NULL as "NULL");
// an error fails the calling test.
std::vector<std::string> column_texts(Connection& connection, std::string_view sql);
std::vector<std::string> column_texts(const Pool& pool, std::string_view sql);
// The one text of a single-row, single-column query (NULL as "NULL").
std::string single_text(const Pool& pool, std::string_view sql);
std::string single_text(Connection& connection, std::string_view sql);

}  // namespace vexorant::database::testing
