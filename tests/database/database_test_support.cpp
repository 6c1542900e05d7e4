// Temporary folders, log capture and checking queries for the database tests.
#include "database_test_support.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <utility>

#include "logger/global_logger.hpp"
#include "logger/logger.hpp"

namespace vexorant::database::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexorant-db-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

LogCapture& LogCapture::instance() {
  static LogCapture capture;
  return capture;
}

LogCapture::LogCapture() {
  logger::LoggerOptions options;
  // Shared by every test process; the tests read the lines from the page sink, not the file.
  options.log_dir = std::filesystem::temp_directory_path() / "vexorant-database-test-logs";
  std::filesystem::create_directories(options.log_dir);
  options.console = nullptr;
  auto opened = logger::Logger::open(std::move(options));
  if (!opened) {
    ADD_FAILURE() << "cannot start logging: " << opened.error();
    return;
  }
  (*opened)->set_page_emitter([this](const logger::UiLogRecord& record) { add(record); });
  if (!logger::install_logger(*opened)) {
    ADD_FAILURE() << "another logger is already installed";
  }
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

std::expected<Pool, std::string> open_pool(const std::filesystem::path& file,
                                           PoolOptions options) {
  options.file = file;
  options.acquire_timeout = std::chrono::milliseconds(200);
  return Pool::open(std::move(options));
}

namespace {

std::expected<std::vector<std::string>, std::string> read_first_column(Connection& connection,
                                                                       std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  std::vector<std::string> texts;
  while (true) {
    auto row = statement->step();
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      return texts;
    }
    // Text, integer or NULL: the checks compare what was stored, whatever its type.
    if (auto text = statement->column<std::optional<std::string>>(0)) {
      texts.push_back(text->value_or("NULL"));
      continue;
    }
    auto number = statement->column<std::int64_t>(0);
    if (!number) {
      return std::unexpected(number.error());
    }
    texts.push_back(std::to_string(*number));
  }
}

std::string only(const std::vector<std::string>& texts, std::string_view sql) {
  EXPECT_EQ(texts.size(), 1u) << sql;
  return texts.empty() ? std::string() : texts.front();
}

}  // namespace

std::vector<std::string> column_texts(Connection& connection, std::string_view sql) {
  auto texts = read_first_column(connection, sql);
  EXPECT_TRUE(texts.has_value()) << sql << ": " << texts.error();
  return texts.value_or(std::vector<std::string>{});
}

std::vector<std::string> column_texts(const Pool& pool, std::string_view sql) {
  auto texts = pool.run([&](Connection& connection) { return read_first_column(connection, sql); });
  EXPECT_TRUE(texts.has_value()) << sql << ": " << texts.error();
  return texts.value_or(std::vector<std::string>{});
}

std::string single_text(const Pool& pool, std::string_view sql) {
  return only(column_texts(pool, sql), sql);
}

std::string single_text(Connection& connection, std::string_view sql) {
  return only(column_texts(connection, sql), sql);
}

}  // namespace vexorant::database::testing
