// A table case of the model tests: a text some writer produced and the text expected.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace vexorant::model::test {

struct WrittenCase {
  std::string name;
  std::string text;
  std::string expected;
  TEST_CASE_PRINTS_NAME(WrittenCase)
};

}  // namespace vexorant::model::test
