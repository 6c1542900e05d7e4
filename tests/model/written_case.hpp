// A table case of the model tests: a text some writer produced and the text expected.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace vexorant::model::test {

struct WrittenCase {
  std::string name;
  std::string text;
  std::string expected;
  friend void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }
};

inline std::string written_case_name(const testing::TestParamInfo<WrittenCase>& info) { return info.param.name; }

}  // namespace vexorant::model::test
