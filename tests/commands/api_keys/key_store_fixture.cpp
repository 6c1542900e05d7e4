// The database fixture of the key tests.
#include "key_store_fixture.hpp"

#include "commands/api_keys/log_target.hpp"
#include "database/init_database.hpp"

namespace vexorant::commands::api_keys::testing {

using test_support::LogCapture;

void KeyStoreTest::SetUp() {
  LogCapture::instance();  // started before anything logs
  data_dir_ = temp_.path() / "app.vexorant.desktop";
  // The callback reads `data_dir_`, so the folder has to be set before this call.
  auto opened =
      database::init_database([this] { return std::expected<std::filesystem::path, std::string>(data_dir_); }, slot_);
  ASSERT_TRUE(opened) << opened.error();
  // `pool()` dereferences this optional without a check, so nothing may use it earlier. The
  // assertion above leaves SetUp when opening failed, before `value()` is reached.
  pool_ = slot_.pool().value();
  // Drops what opening the database logged, so that each test starts with an empty log.
  LogCapture::instance().clear();
}

std::optional<std::string> KeyStoreTest::stored(std::string_view key) const {
  auto value =
      pool().run([&](database::Connection& connection) -> std::expected<std::optional<std::string>, std::string> {
        auto statement = connection.prepare("SELECT value FROM preferences WHERE key = ?");
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind(key); !bound) return std::unexpected(bound.error());
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        // No row is a successful read with an empty result, which keeps a missing entry apart from
        // a read that failed; the latter is reported as a test failure below.
        if (!*row) return std::optional<std::string>{};
        auto text = statement->column<std::string>(0);
        if (!text) return std::unexpected(text.error());
        return std::optional<std::string>(*text);
      });
  EXPECT_TRUE(value) << value.error();
  return value.value_or(std::nullopt);
}

void KeyStoreTest::put(std::string_view key, std::string_view value) const {
  auto written = pool().run([&](database::Connection& connection) {
    // Writes past the commands, so the value is neither encrypted nor checked, and an entry with
    // the same key is replaced.
    return connection.execute("INSERT OR REPLACE INTO preferences (key, value, updated_at) VALUES (?, ?, 0)", key,
                              value);
  });
  ASSERT_TRUE(written) << written.error();
}

std::vector<std::string> KeyStoreTest::entries() const {
  // The fixed order lets tests compare the whole table with a plain list.
  return test_support::column_texts(pool(), "SELECT key || '=' || value FROM preferences ORDER BY key");
}

std::vector<std::string> KeyStoreTest::log_lines() const { return LogCapture::instance().lines(log_target); }

void KeyStoreTest::clear_log() const { LogCapture::instance().clear(); }

std::string KeyStoreTest::all_logged_text() const {
  std::string text;
  for (const auto& record : LogCapture::instance().records()) {
    text += record.target + " " + record.message + "\n";
  }
  return text;
}

}  // namespace vexorant::commands::api_keys::testing
