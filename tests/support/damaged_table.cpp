/*
 * Overwrites the root page of one SQLite table directly in the database file, and later puts the
 * saved bytes back. The constructor finds the page through the pool, and each direct write is
 * followed by a small commit from a separate connection, so that open connections drop their
 * cached pages. original_ holds the saved page; while it is empty, mend() does nothing.
 */
#include "support/damaged_table.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

namespace vexorant::test_support {

namespace {

// A write that every open connection notices at its next statement: the page it changes
// (the header's user version, which the program leaves alone) goes to the log.
bool touch_log(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (done) {
    sqlite3_busy_timeout(db, 5000);
    // A value it never held, so that the write changes the page.
    static int touches = 0;
    const std::string sql = "PRAGMA user_version = " + std::to_string(1000 + ++touches);
    done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Needed after a failed open too, since SQLite usually still hands out a handle; closing null
  // does nothing.
  sqlite3_close(db);
  return done;
}

std::expected<std::int64_t, std::string> single_number(database::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("no row"));
  return statement->column<std::int64_t>(0);
}

}  // namespace

DamagedTable::DamagedTable(const database::Pool& pool, std::filesystem::path file, std::string_view table)
    : file_(std::move(file)) {
  auto root = pool.run([&](database::Connection& connection) -> std::expected<std::int64_t, std::string> {
    // Moves logged pages into the main file and empties the log; a copy of the page left there
    // would be read instead of the garbage.
    if (auto moved = connection.execute("PRAGMA wal_checkpoint(TRUNCATE)"); !moved) {
      return std::unexpected(moved.error());
    }
    return single_number(
        connection, "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = '" + std::string(table) + "'");
  });
  auto page_size =
      pool.run([](database::Connection& connection) { return single_number(connection, "PRAGMA page_size"); });
  if (!root || !page_size) return;
  // SQLite numbers pages from 1: root page 3 with 4096-byte pages starts at byte 8192.
  offset_ = static_cast<long>((*root - 1) * *page_size);
  std::vector<char> page(static_cast<std::size_t>(*page_size));
  {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(offset_);
    if (!in.read(page.data(), static_cast<std::streamsize>(page.size()))) return;
  }
  {
    // Opening with both in and out keeps the rest of the file; out alone would truncate it.
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset_);
    const std::vector<char> garbage(page.size(), '\x5a');
    if (!out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()))) return;
  }
  if (touch_log(file_)) original_ = std::move(page);
}

void DamagedTable::mend() {
  if (original_.empty()) return;
  {
    std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset_);
    out.write(original_.data(), static_cast<std::streamsize>(original_.size()));
  }
  original_.clear();
  (void)touch_log(file_);
}

}  // namespace vexorant::test_support
