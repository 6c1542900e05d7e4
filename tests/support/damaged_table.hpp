// A table of a database file damaged for real while the program's connections stay open:
// its root page overwritten with bytes that no b-tree page holds, so that every statement
// that reaches the table fails with SQLITE_CORRUPT, and mended again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.hpp"

namespace vexorant::test_support {

class DamagedTable {
 public:
  // Moves every page of the log into `file` (a full checkpoint on `pool`), then overwrites
  // the root page of `table` there and makes every open connection drop the pages it
  // holds in its cache (another connection's write changes the log, which they all
  // check). `damaged()` says whether all of it worked.
  DamagedTable(const database::Pool& pool, std::filesystem::path file, std::string_view table);
  ~DamagedTable() { mend(); }
  DamagedTable(const DamagedTable&) = delete;
  DamagedTable& operator=(const DamagedTable&) = delete;

  bool damaged() const { return !original_.empty(); }
  // Writes the page back, and has the connections read it again.
  void mend();

 private:
  std::filesystem::path file_;
  long offset_ = 0;
  std::vector<char> original_;
};

}  // namespace vexorant::test_support
