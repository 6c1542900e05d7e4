// The fixture of the key tests that touch the database: a data folder in a temporary
// folder, the database opened in it (schema included) and stored in a slot of the
// test's own, a manual clock, and the context that hands both to the code under test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/api_keys/api_key_context.hpp"
#include "database/database_state.hpp"
#include "runtime/clock.hpp"
#include "support/database_rows.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::api_keys::testing {

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const database::Pool& pool() const { return *pool_; }
  const ApiKeyContext& context() const { return context_; }
  // A context whose database was never opened.
  const ApiKeyContext& unopened() const { return unopened_context_; }

  // The stored value of a preference entry, none when there is no such entry.
  std::optional<std::string> stored(std::string_view key) const;
  void put(std::string_view key, std::string_view value) const;
  // Every entry as "key=value", in key order.
  std::vector<std::string> entries() const;

  // The key-code log lines captured since SetUp, as "LEVEL message".
  std::vector<std::string> log_lines() const;
  void clear_log() const;
  // Every line the process logged since SetUp, whatever its target, in one text.
  std::string all_logged_text() const;

  runtime::ManualClock clock_;

 private:
  test_support::TempDir temp_;
  std::filesystem::path data_dir_;
  database::DatabaseSlot slot_;
  std::optional<database::Pool> pool_;
  database::DatabaseSlot unopened_slot_;
  ApiKeyContext context_{&slot_, &clock_};
  ApiKeyContext unopened_context_{&unopened_slot_, &clock_};
};

}  // namespace vexorant::commands::api_keys::testing
